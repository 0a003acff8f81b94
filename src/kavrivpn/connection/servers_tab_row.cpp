#include "kavrivpn/connection/servers_tab_row.h"

#include "catalogue/catalogue_rules.h"
#include "kavrivpn/kit/plain_tooltip.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayoutItem>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>
#include <QWidgetItem>

namespace kavri::connection {

namespace {

constexpr size_t index_of(RowPart part) { return static_cast<size_t>(part); }

const char* object_name_of(RowPart part) {
    switch (part) {
        case RowPart::Flag: return "server_flag";
        case RowPart::Country: return "server_country";
        case RowPart::PingCaption:
        case RowPart::SpeedCaption: return "server_caption";
        case RowPart::Ping: return "ping_value";
        case RowPart::Speed: return "server_speed";
    }
    return "";
}

const char* ping_property_of(PingState state) {
    switch (state) {
        case PingState::Fast: return "fast";
        case PingState::Slow: return "slow";
        case PingState::Measuring: break;
    }
    return "";
}

// The row's connect button has a fixed size, so its hints are that size.
// QPushButton works its hint out through the style (sheet rules, icon
// metrics) on first use, which a list of a thousand rows pays a thousand
// times for a value no layout can use. No Q_OBJECT: to style sheets and
// lookups it stays a QPushButton.
//
// Its look comes from the sheets' rules, which the sheet's style matches
// against a widget the first time it is asked anything about it and keeps
// per widget. A button made inside the row would be matched at once, when
// it sets its layout margins, and again on each style change; one made
// apart and given to its row is matched only when it is first painted, so
// only the buttons in view are. What the sheet's polish would do besides
// drawing (the fixed size aside) is to repaint on hover, which the button
// asks for itself.
class FixedSizeButton : public QPushButton {
public:
    FixedSizeButton(const QString& text, const QSize& size, QWidget* parent) : QPushButton(text) {
        setFixedSize(size);
        setParent(parent);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSizeHint() const override { return minimumSize(); }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::StyleChange:
            case QEvent::Polish:
                setAttribute(Qt::WA_WState_Polished);
                return true;
            default:
                return QPushButton::event(event);
        }
    }
};

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

// A layout item that stands where a label would stand and takes the place a
// QWidgetItem would give that label; the row paints into its rectangle.
class PaintedPart : public QLayoutItem {
public:
    void set_metrics(const ServerRowLook::Metrics& metrics) { metrics_ = metrics; }
    const ServerRowLook::Metrics& metrics() const { return metrics_; }

    QSize sizeHint() const override { return metrics_.hint; }
    QSize minimumSize() const override { return metrics_.minimum; }
    QSize maximumSize() const override { return metrics_.maximum; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return false; }
    QRect geometry() const override { return rect_; }
    // As QWidgetItem places a widget without alignment: bounded by its
    // maximum, centred in the space, then held to the widget's own minimum.
    void setGeometry(const QRect& space) override {
        const QSize bounded = space.size().boundedTo(metrics_.maximum);
        const QPoint at(space.x() + (space.width() - bounded.width()) / 2,
                        space.y() + (space.height() - bounded.height()) / 2);
        rect_ = QRect(at, bounded.expandedTo(metrics_.fixed_minimum));
    }

private:
    ServerRowLook::Metrics metrics_;
    QRect rect_;
};

ServerRowLook::ServerRowLook(QWidget* styled_parent) : parent_(styled_parent) {
    auto make = [&](RowPart part) {
        auto* label = new QLabel(styled_parent);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QLatin1String(object_name_of(part)));
        label->hide();
        // Hidden, yet measured by layout items as if shown.
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
        return label;
    };
    for (RowPart part : {RowPart::Flag, RowPart::Country, RowPart::PingCaption, RowPart::Ping, RowPart::SpeedCaption,
                         RowPart::Speed}) {
        labels_[index_of(part)] = make(part);
    }
    QLabel* code = labels_[index_of(RowPart::Flag)];
    code->setFixedSize(40, 30);
    code->setAlignment(Qt::AlignCenter);
    code->setProperty("code_text", true);
    labels_[index_of(RowPart::Country)]->setFixedWidth(150);
    picture_label_ = make(RowPart::Flag);

    for (const auto& label : labels_) label->ensurePolished();
    picture_label_->ensurePolished();

    QLabel* ping = labels_[index_of(RowPart::Ping)];
    for (PingState state : {PingState::Fast, PingState::Slow, PingState::Measuring}) {
        ping->setProperty("ping", QByteArray(ping_property_of(state)));
        repolish(ping);
        ping_colours_[static_cast<size_t>(state)] = ping->palette().color(ping->foregroundRole());
    }
}

ServerRowLook::~ServerRowLook() {
    for (const auto& label : labels_) delete label.data();
    delete picture_label_.data();
}

QLabel* ServerRowLook::prototype(RowPart part) const { return labels_[index_of(part)]; }

namespace {

ServerRowLook::Metrics measure(QLabel* label) {
    const QWidgetItem item(label);
    return ServerRowLook::Metrics{item.sizeHint(),         item.minimumSize(),        item.maximumSize(),
                                  label->minimumSize(),     label->contentsMargins(), label->alignment()};
}

}  // namespace

const ServerRowLook::Metrics& ServerRowLook::metrics(RowPart part, const QString& text) {
    auto& cache = metrics_cache_[index_of(part)];
    auto it = cache.find(text);
    if (it == cache.end()) {
        QLabel* label = prototype(part);
        label->setText(text);
        it = cache.insert(text, measure(label));
    }
    return it.value();
}

ServerRowLook::Metrics ServerRowLook::picture_metrics(const QPixmap& picture) {
    picture_label_->setPixmap(picture);
    return measure(picture_label_);
}

bool ServerRowLook::elides_country(const QString& country) {
    auto it = elided_countries_.find(country);
    if (it == elided_countries_.end()) {
        const Metrics& part = metrics(RowPart::Country, country);
        const int room = part.fixed_minimum.width() - part.contents.left() - part.contents.right();
        it = elided_countries_.insert(country, QFontMetrics(font(RowPart::Country)).horizontalAdvance(country) > room);
    }
    return it.value();
}

QPixmap ServerRowLook::code_box(const QString& code) {
    auto it = code_boxes_.find(code);
    if (it == code_boxes_.end()) {
        QLabel* label = prototype(RowPart::Flag);
        label->setText(code);
        label->ensurePolished();
        const qreal ratio = parent_ ? parent_->devicePixelRatioF() : 1.0;
        QPixmap box(label->size() * ratio);
        box.setDevicePixelRatio(ratio);
        box.fill(Qt::transparent);
        // The label's own paint steps, taken through its style so the sheet
        // draws background, border and text; QWidget::render would lay out
        // the whole window first, as the label is hidden.
        QPainter painter(&box);
        painter.setFont(label->font());
        QStyleOption background;
        background.initFrom(label);
        background.rect = label->rect();
        if (label->testAttribute(Qt::WA_StyledBackground)) {
            label->style()->drawPrimitive(QStyle::PE_Widget, &background, &painter, label);
        }
        QStyleOptionFrame frame;
        frame.initFrom(label);
        frame.rect = label->frameRect();
        frame.frameShape = label->frameShape();
        frame.lineWidth = label->lineWidth();
        frame.midLineWidth = label->midLineWidth();
        label->style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, label);
        label->style()->drawItemText(&painter, label->contentsRect(), static_cast<int>(label->alignment()),
                                     background.palette, true, code, label->foregroundRole());
        painter.end();
        it = code_boxes_.insert(code, box);
    }
    return it.value();
}

const RowFlag& ServerRowLook::flag(const std::string& upper_code) {
    auto it = flags_.find(upper_code);
    if (it == flags_.end()) {
        RowFlag made;
        const QString file = QString::fromStdString(catalogue::flag_path(upper_code));
        made.has_file = QFileInfo::exists(file);
        if (made.has_file) {
            // A file that is no image gives an empty picture: the area stays blank.
            made.picture = QPixmap(file).scaled(40, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        } else {
            made.code_text = upper_code.empty() ? QStringLiteral("??") : QString::fromStdString(upper_code);
        }
        it = flags_.emplace(upper_code, std::move(made)).first;
    }
    return it->second;
}

QFont ServerRowLook::font(RowPart part) const { return prototype(part)->font(); }

QColor ServerRowLook::colour(RowPart part, PingState state) const {
    if (part == RowPart::Ping) return ping_colours_[static_cast<size_t>(state)];
    QLabel* label = prototype(part);
    return label->palette().color(label->foregroundRole());
}

ServerRow::ServerRow(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
                     const QString& speed, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("server_row"));
    setFixedHeight(70);
    layout_ = std::make_unique<QHBoxLayout>();
    layout_->setContentsMargins(20, 15, 20, 15);
    layout_->setSpacing(20);

    add_part(RowPart::Flag, layout_.get());
    add_part(RowPart::Country, layout_.get());

    auto* ping_block = new QVBoxLayout();
    ping_block->setContentsMargins(0, 0, 0, 0);
    add_part(RowPart::PingCaption, ping_block);
    add_part(RowPart::Ping, ping_block);
    layout_->addLayout(ping_block);

    auto* speed_block = new QVBoxLayout();
    speed_block->setContentsMargins(0, 0, 0, 0);
    add_part(RowPart::SpeedCaption, speed_block);
    add_part(RowPart::Speed, speed_block);
    layout_->addLayout(speed_block);

    layout_->addStretch();
    button_ = new FixedSizeButton(QStringLiteral("Подключиться"), QSize(130, 50), this);
    button_->setObjectName(QStringLiteral("server_connect_button"));
    // As an item, not addWidget: a layout without a widget would take the
    // button out of the row.
    layout_->addItem(new QWidgetItem(button_));

    take_server(std::move(look), flag, country, speed);
    describe_for_accessibility();
}

ServerRow::~ServerRow() = default;

void ServerRow::add_part(RowPart part, QBoxLayout* into) {
    auto* item = new PaintedPart();
    parts_[index_of(part)] = item;
    into->addItem(item);
}

void ServerRow::set_text(RowPart part, const QString& text) {
    texts_[index_of(part)] = text;
    parts_[index_of(part)]->set_metrics(look_->metrics(part, text));
}

// Every part's text and measure, the flag, the tooltip and the ping state:
// all a row shows of its server, so a reused row keeps nothing of the last.
void ServerRow::take_server(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
                            const QString& speed) {
    look_ = std::move(look);
    flag_ = flag;
    PaintedPart* flag_part = parts_[index_of(RowPart::Flag)];
    if (flag_.has_file) {
        texts_[index_of(RowPart::Flag)].clear();
        flag_part->set_metrics(look_->picture_metrics(flag_.picture));
        flag_drawing_ = flag_.picture;
    } else {
        set_text(RowPart::Flag, flag_.code_text);
        flag_drawing_ = look_->code_box(flag_.code_text);
    }

    set_text(RowPart::Country, country);
    const QString tip = look_->elides_country(country) ? shell::plain_tooltip(country) : QString();
    if (toolTip() != tip) setToolTip(tip);

    set_text(RowPart::PingCaption, QStringLiteral("Пинг"));
    set_text(RowPart::Ping, QStringLiteral("Измерение..."));
    ping_state_ = PingState::Measuring;
    set_text(RowPart::SpeedCaption, QStringLiteral("Скорость"));
    set_text(RowPart::Speed, speed);
}

void ServerRow::show_server(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
                            const QString& speed) {
    take_server(std::move(look), flag, country, speed);
    parts_changed();
    updateGeometry();
    update_in_view();
    describe_for_accessibility();
}

void ServerRow::show_ping(const QString& text, PingState state) {
    set_text(RowPart::Ping, text);
    ping_state_ = state;
    // The new text's width moves the speed block, as a label's would.
    parts_changed();
    // The row's size hints changed: its group box learns of it as it would
    // from a label, once for all the rows changed before its next layout.
    updateGeometry();
    update_in_view();
    describe_for_accessibility();
}

// The window repaints each widget marked for it after comparing it with
// every sibling above it, which in a box of a thousand rows is a thousand
// comparisons per marked row: the whole list marked costs the square of its
// length. A row out of view is left alone; it is painted when it comes
// into view, as any part of the list that was not in view is.
void ServerRow::update_in_view() {
    QRect shown = rect();
    for (const QWidget* widget = this; !widget->isWindow(); widget = widget->parentWidget()) {
        shown.translate(widget->pos());
        shown &= widget->parentWidget()->rect();
        if (shown.isEmpty()) return;
    }
    update();
}

QSize ServerRow::sizeHint() const { return layout_->totalSizeHint(); }

QSize ServerRow::minimumSizeHint() const { return layout_->totalMinimumSize(); }

void ServerRow::place_parts() const {
    layout_->setGeometry(rect());
    parts_placed_ = true;
}

void ServerRow::parts_changed() {
    // Each box caches its sizes: the blocks' as well as the row's.
    for (int i = 0; QLayoutItem* item = layout_->itemAt(i); ++i) {
        if (QLayout* block = item->layout()) block->invalidate();
    }
    layout_->invalidate();
    // Placed when next painted or asked for: a list's rows out of view, most
    // of them, get a new server and then its ping without being laid out.
    parts_placed_ = false;
}

void ServerRow::relayout_parts() {
    parts_changed();
    place_parts();
}

void ServerRow::ensure_parts_placed() const {
    if (!parts_placed_) place_parts();
}

bool ServerRow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            place_parts();
            break;
        case QEvent::LayoutRequest:
            // A child's size changed (the button, restyled).
            relayout_parts();
            updateGeometry();
            break;
        case QEvent::Polish:
            // The row draws its parts in the look's fonts and colours, and no
            // rule of the list's sheets selects it: polishing it would only
            // match every rule of those sheets against it, once per row of
            // the list. Its button is polished all the same.
            setAttribute(Qt::WA_WState_Polished);
            return true;
        default:
            break;
    }
    return QWidget::event(event);
}

QString ServerRow::text(RowPart part) const { return texts_[index_of(part)]; }

QRect ServerRow::part_rect(RowPart part) const {
    ensure_parts_placed();
    return parts_[index_of(part)]->geometry();
}

QColor ServerRow::ping_colour() const { return look_->colour(RowPart::Ping, ping_state_); }

void ServerRow::describe_for_accessibility() {
    const QString& name = texts_[index_of(RowPart::Country)];
    if (accessibleName() != name) setAccessibleName(name);
    const QString description = texts_[index_of(RowPart::PingCaption)] + QLatin1Char(' ') +
                                texts_[index_of(RowPart::Ping)] + QLatin1String(", ") +
                                texts_[index_of(RowPart::SpeedCaption)] + QLatin1Char(' ') +
                                texts_[index_of(RowPart::Speed)];
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

void ServerRow::paintEvent(QPaintEvent* event) {
    ensure_parts_placed();
    QPainter painter(this);
    const QRect dirty = event->rect();

    const PaintedPart* flag_part = parts_[index_of(RowPart::Flag)];
    // A picture sits in the label's contents; the boxed code is the whole
    // label, its border and padding included.
    const QRect flag_area =
        flag_.has_file ? flag_part->geometry() - flag_part->metrics().contents : flag_part->geometry();
    if (flag_area.intersects(dirty) && !flag_drawing_.isNull()) {
        const QRect at = QStyle::alignedRect(layoutDirection(), flag_part->metrics().alignment,
                                             flag_drawing_.size() / flag_drawing_.devicePixelRatioF(), flag_area);
        painter.save();
        painter.setClipRect(flag_area);
        painter.drawPixmap(at, flag_drawing_);
        painter.restore();
    }

    for (RowPart part : {RowPart::Country, RowPart::PingCaption, RowPart::Ping, RowPart::SpeedCaption, RowPart::Speed}) {
        const PaintedPart* item = parts_[index_of(part)];
        const QRect area = item->geometry() - item->metrics().contents;
        if (!area.intersects(dirty)) continue;
        painter.setFont(look_->font(part));
        painter.setPen(part == RowPart::Ping ? ping_colour() : look_->colour(part));
        // A label squeezed by the fixed row height still shows its whole
        // glyphs; so does the painted part.
        // The country has a fixed width: a longer one ends in "…" (the
        // row's tooltip holds it whole) instead of running over the ping.
        const QString& text = texts_[index_of(part)];
        const QString shown = part == RowPart::Country
                                  ? QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, area.width())
                                  : text;
        painter.drawText(area, static_cast<int>(item->metrics().alignment) | Qt::TextDontClip, shown);
    }
}

}  // namespace kavri::connection
