#pragma once

#include <QLabel>

namespace kavri::shell {

// A one-line label that never widens its layout past what is left for it:
// text that doesn't fit ends in "…", and the whole text is its tooltip. The
// label's text() stays the whole text.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // Hides QLabel::setText so that the tooltip follows the text.
    void setText(const QString& text);
    bool is_elided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_tooltip();
};

}  // namespace kavri::shell
