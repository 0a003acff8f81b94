#include "kavrivpn/window/first_placement.h"

#include <algorithm>

namespace kavri::shell {
namespace {

// The start of a span of `length` placed as near `wanted` as the room
// [first, first + room) allows; a span longer than the room starts with it.
int placed(int wanted, int length, int first, int room) {
    if (length >= room) return first;
    return std::clamp(wanted, first, first + room - length);
}

}  // namespace

QRect first_placement(const QRect& wanted, const QSize& minimum, const QRect& available) {
    if (available.isEmpty() || available.contains(wanted)) return wanted;
    const QSize size = wanted.size().boundedTo(available.size()).expandedTo(minimum);
    return {placed(wanted.x(), size.width(), available.x(), available.width()),
            placed(wanted.y(), size.height(), available.y(), available.height()), size.width(), size.height()};
}

}  // namespace kavri::shell
