#pragma once
// Reads a built dashboard card back the way a person sees it: the title, each
// item's caption and value with the value's colour, and the frame's colour
// as painted.

#include "kavrivpn/kit/styled_widgets.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace kavri::testing {

struct ShownItem {
    QString key;
    QString value;
    QColor value_colour;
    int key_px = 0;
    int value_px = 0;
};

inline QColor text_colour(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

inline std::vector<ShownItem> shown_items(QWidget* card) {
    std::vector<ShownItem> out;
    for (QWidget* row : card->findChildren<QWidget*>(QStringLiteral("card_item"), Qt::FindDirectChildrenOnly)) {
        auto* key = row->findChild<QLabel*>(QStringLiteral("card_item_key"));
        auto* value = row->findChild<QLabel*>(QStringLiteral("card_item_value"));
        if (!key || !value) continue;
        key->ensurePolished();
        value->ensurePolished();
        out.push_back({key->text(), value->text(), text_colour(value), key->font().pixelSize(), value->font().pixelSize()});
    }
    return out;
}

// Caption -> value pairs, in display order.
inline std::vector<std::pair<std::string, std::string>> item_texts(QWidget* card) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : shown_items(card)) out.emplace_back(item.key.toStdString(), item.value.toStdString());
    return out;
}

inline QString value_of(QWidget* card, const QString& key) {
    for (const auto& item : shown_items(card)) {
        if (item.key == key) return item.value;
    }
    return QStringLiteral("<no item>");
}

inline QColor colour_of(QWidget* card, const QString& key) {
    for (const auto& item : shown_items(card)) {
        if (item.key == key) return item.value_colour;
    }
    return {};
}

// The colour painted on the card's left edge, half-way down: its frame.
inline QColor frame_colour(QWidget* card) {
    const QImage image = card->grab().toImage();
    return image.pixelColor(0, image.height() / 2);
}

// Old cards go by deferred deletion and new ones are shown and laid out
// from the event loop; let both happen.
inline void settle_cards() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace kavri::testing
