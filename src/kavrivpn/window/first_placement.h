#pragma once

#include <QRect>
#include <QSize>

namespace kavri::shell {

// Where the window first opens: `wanted` where it fits in `available` (the
// screen less its panels); otherwise no larger than `available` (but never
// below `minimum`) and moved as little as it takes to lie inside it. On a
// scaled screen the default 1400 x 800 at 100, 100 can be larger than the
// whole screen.
QRect first_placement(const QRect& wanted, const QSize& minimum, const QRect& available);

}  // namespace kavri::shell
