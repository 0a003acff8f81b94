/*
 * Hangs a one-shot event filter on the window: the first paint event starts a zero timer, and when
 * that timer fires the filter gives up the work it holds, schedules its own deletion and runs the
 * work.
 */
#include "kavrivpn/kit/after_first_paint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace kavri::shell {
namespace {

class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget& window, std::function<void()> work) : QObject(&window), work_(std::move(work)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !fired_) {
            fired_ = true;
            watched->removeEventFilter(this);
            // A zero timer started during the paint fires once the loop has
            // nothing else queued.
            QTimer::singleShot(0, this, [this] {
                auto work = std::move(work_);
                deleteLater();
                if (work) work();
            });
        }
        // False lets the paint go on to the window; the filter only watches.
        return false;
    }

private:
    std::function<void()> work_;
    bool fired_ = false;
};

}  // namespace

void when_idle_after_first_paint(QWidget& window, std::function<void()> work) {
    // The window owns the watch, so destroying the window first drops the work with it.
    new FirstPaintWatch(window, std::move(work));
}

}  // namespace kavri::shell
