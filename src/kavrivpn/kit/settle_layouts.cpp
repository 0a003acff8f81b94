/*
 * Delivers pending polish and layout requests at once, counting the layout requests of each round
 * to learn when the widgets have come to rest.
 */
#include "kavrivpn/kit/settle_layouts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

namespace kavri::shell {
namespace {

// Counts the layout requests delivered while it exists.
class LayoutRequestCount : public QObject {
public:
    LayoutRequestCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~LayoutRequestCount() override { QCoreApplication::instance()->removeEventFilter(this); }
    int take() { return std::exchange(count_, 0); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count_;
        // Only counts: returning true would keep the request from its receiver, and nothing would
        // be laid out.
        return false;
    }

private:
    int count_ = 0;
};

}  // namespace

void settle_layouts() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
    LayoutRequestCount delivered;
    // The cap ends the loop even if layouts keep posting requests to each other.
    for (int round = 0; round < 32; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (delivered.take() == 0) break;
    }
}

}  // namespace kavri::shell
