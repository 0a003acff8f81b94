#pragma once
// A tab page that is built when it is first needed: made current (shown), or
// asked for by code. Until then the slot is an empty widget, so neither
// building the page nor polishing and laying it out is paid at start-up, and
// the tab container's page stack doesn't size itself over it.

#include <QWidget>

#include <functional>

namespace kavri::shell {

class PageSlot : public QWidget {
    Q_OBJECT
public:
    // Makes the page as a child of `parent` (the slot); the factory also
    // brings the new page up to what its models hold at that moment.
    using Factory = std::function<QWidget*(QWidget* parent)>;

    explicit PageSlot(Factory factory, QWidget* parent = nullptr);

    // The page, built now if it wasn't yet.
    QWidget* page();
    template <typename Page>
    Page& page_as() {
        return *static_cast<Page*>(page());
    }
    bool is_built() const { return page_ != nullptr; }

    // The page is built before the slot is first shown, so it is shown
    // (polished, laid out, painted) together with the slot.
    void setVisible(bool visible) override;

private:
    Factory factory_;
    QWidget* page_ = nullptr;
};

}  // namespace kavri::shell
