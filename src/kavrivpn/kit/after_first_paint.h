#pragma once
// Work that should wait until the start is over: the window painted for the
// first time and everything queued behind that paint done, so that it
// competes with nothing a person waits for.

#include <QWidget>

#include <functional>

namespace kavri::shell {

// Runs `work` once, on the GUI thread, after the first paint of `window`
// (call it before the window is shown). Nothing runs if the window is
// destroyed before it is painted.
void when_idle_after_first_paint(QWidget& window, std::function<void()> work);

}  // namespace kavri::shell
