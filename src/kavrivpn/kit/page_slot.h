#pragma once
// A tab page that is built when it is first needed: made current (shown), or
// asked for by code. Until then the slot is an empty widget, so neither
// building the page nor polishing and laying it out is paid at start-up, and
// the tab container's page stack doesn't size itself over it.

#include <QObject>
#include <QWidget>

#include <functional>

class QShowEvent;

namespace kavri::shell {

class PageSlot : public QWidget {
    Q_OBJECT
public:
    // Makes the page as a child of `parent` (the slot); the factory also
    // brings the new page up to what its models hold at that moment.
    using Factory = std::function<QWidget*(QWidget* parent)>;

    // When a page made current is built. The tab container shows the first
    // page added to it, and a start may make another page current before the
    // window is shown: a page built only once it is on screen isn't built by
    // a start that never shows it.
    enum class Build { WhenMadeCurrent, WhenOnScreen };

    explicit PageSlot(Factory factory, QWidget* parent = nullptr, Build build = Build::WhenMadeCurrent);

    // The page, built now if it wasn't yet.
    QWidget* page();
    template <typename Page>
    Page& page_as() {
        return *static_cast<Page*>(page());
    }
    // The page if it is built, otherwise null (and nothing is built).
    template <typename Page>
    Page* built_page_as() const {
        return static_cast<Page*>(page_);
    }
    bool is_built() const { return page_ != nullptr; }

    // The page is built before the slot is first shown, so it is shown
    // (polished, laid out, painted) together with the slot.
    void setVisible(bool visible) override;

protected:
    // A slot made current while its window was hidden is shown with the
    // window: the page is built then.
    void showEvent(QShowEvent* event) override;

private:
    Factory factory_;
    Build build_;
    QWidget* page_ = nullptr;
};

// Who makes the connections a page declares in its follow function (the
// signals of its models and what the page does on each): the page itself,
// at construction, when it is built on its own; its slot, when it is built
// on first use. Either way the one list is made once, and nothing has to be
// undone after the page is built.
enum class Wiring { Own, BySlot };

// The connections of one page, made as the page declares them: to the page
// itself, or to the slot that builds it. Through a slot, each connection is
// made at once: a signal that comes before the page exists builds it (it
// then shows what it would have shown had it been built earlier), and the
// connections keep the places among the senders' receivers that they were
// declared in, whenever the page is built.
template <typename Page>
class Follow {
public:
    explicit Follow(Page& page) : context_(&page), page_([&page]() -> Page& { return page; }) {}
    explicit Follow(PageSlot& slot) : context_(&slot), page_([&slot]() -> Page& { return slot.page_as<Page>(); }) {}

    // On `signal`, the page's `method` with the signal's leading arguments.
    template <typename Sender, typename Signal, typename... Args>
    void on(Sender* sender, Signal signal, void (Page::*method)(Args...)) {
        QObject::connect(sender, signal, context_, [page = page_, method](Args... args) { (page().*method)(args...); });
    }
    // On `signal`, `action(page)`.
    template <typename Sender, typename Signal, typename Action>
    void on(Sender* sender, Signal signal, Action action) {
        QObject::connect(sender, signal, context_, [page = page_, action] { action(page()); });
    }

private:
    QObject* context_;
    std::function<Page&()> page_;
};

}  // namespace kavri::shell
