#pragma once
// One row of the servers tab drawn by a single widget: flag, country, the
// ping and speed blocks are painted parts of the row, laid out by real box
// layouts so they sit where labels would; only the connect button is a
// widget of its own. A list of a thousand servers thus costs two widgets per
// row instead of nine, which is what made rebuilding the list slow.
//
// How each part looks (font, colour, size) is taken from labels styled by
// the list's style sheet, so the sheet stays the one place that says it.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kavri::connection {

class PaintedPart;

// The painted parts of a row, in the order they are laid out.
enum class RowPart { Flag, Country, PingCaption, Ping, SpeedCaption, Speed };

// The ping label's colour class, as the sheet's "ping" property names it.
enum class PingState { Measuring, Fast, Slow };

// What a row shows in its flag area: a picture (possibly empty, for a file
// that is no image) or, without a flag file, the boxed code.
struct RowFlag {
    bool has_file = false;
    QPixmap picture;
    QString code_text;
};

// Fonts, colours and sizes of a row's parts, read from hidden labels that
// carry the object names and properties the list's sheet selects on. One
// look serves every row of a rebuild; sizes are cached per text.
class ServerRowLook {
public:
    // `styled_parent` is the widget whose sheet styles the rows (the list's
    // content widget); the hidden labels live under it.
    explicit ServerRowLook(QWidget* styled_parent);
    ~ServerRowLook();
    ServerRowLook(const ServerRowLook&) = delete;
    ServerRowLook& operator=(const ServerRowLook&) = delete;

    struct Metrics {
        QSize hint;
        QSize minimum;
        QSize maximum;
        QSize fixed_minimum;  // the widget's own minimum size (a fixed size)
        QMargins contents;
        Qt::Alignment alignment;
    };
    // How a label of this part with this text would take part in a layout.
    const Metrics& metrics(RowPart part, const QString& text);
    // Same for a flag picture (a label showing the pixmap).
    const Metrics& picture_metrics(const QPixmap& picture);
    // Whether a country name is wider than its part, which then ends it in
    // "…" and leaves it whole to the row's tooltip.
    bool elides_country(const QString& country);
    // The boxed code shown when there is no flag file, as the sheet draws it.
    QPixmap code_box(const QString& code);

    // The flag of an upper-case country code: one file check and one
    // scaled picture per code, not per row.
    const RowFlag& flag(const std::string& upper_code);

    QFont font(RowPart part) const;
    QColor colour(RowPart part, PingState state = PingState::Measuring) const;

private:
    QLabel* prototype(RowPart part) const;

    QPointer<QWidget> parent_;
    std::array<QPointer<QLabel>, 6> labels_;
    std::array<QColor, 3> ping_colours_;
    QPointer<QLabel> picture_label_;
    std::array<QHash<QString, Metrics>, 6> metrics_cache_;
    QHash<qint64, Metrics> picture_metrics_;
    QHash<QString, QPixmap> code_boxes_;
    QHash<QString, bool> elided_countries_;
    std::unordered_map<std::string, RowFlag> flags_;
};

class ServerRow : public QWidget {
    Q_OBJECT
public:
    ServerRow(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
              const QString& speed, QWidget* parent);
    ~ServerRow() override;

    // Shows another server in this row, as a row made for it would show it:
    // its ping measuring again. A new list reuses the rows of the one it
    // replaces instead of deleting and building a thousand widgets anew.
    void show_server(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
                     const QString& speed);

    QPushButton* connect_button() const { return button_; }
    void show_ping(const QString& text, PingState state);

    // What the row shows, for tests and assistive technology.
    QString text(RowPart part) const;
    QRect part_rect(RowPart part) const;
    QPixmap flag_picture() const { return flag_.picture; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QColor ping_colour() const;
    PingState ping_state() const { return ping_state_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void add_part(RowPart part, QBoxLayout* into);
    void take_server(std::shared_ptr<ServerRowLook> look, const RowFlag& flag, const QString& country,
                     const QString& speed);
    void set_text(RowPart part, const QString& text);
    void describe_for_accessibility();
    void place_parts() const;
    void parts_changed();
    void relayout_parts();
    void ensure_parts_placed() const;
    void update_in_view();

    std::shared_ptr<ServerRowLook> look_;
    RowFlag flag_;
    QPixmap flag_drawing_;  // the picture, or the boxed code
    std::array<PaintedPart*, 6> parts_{};
    std::array<QString, 6> texts_;
    PingState ping_state_ = PingState::Measuring;
    // Not the widget's layout(): the row places its parts itself, so a new
    // ping text lays out this row alone instead of posting a layout request
    // that, as a widget's own layout always does, would lay out its group
    // box and the whole list again.
    std::unique_ptr<QHBoxLayout> layout_;
    // Whether the parts sit where the layout puts them for the current texts.
    mutable bool parts_placed_ = false;
    QPushButton* button_ = nullptr;
};

}  // namespace kavri::connection
