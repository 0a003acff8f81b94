#pragma once
// Work to run when the process exits on its own (return from main, exit(),
// the crash path). Each hook is registered with std::atexit at the moment it
// is created, so hooks interleave correctly with every other exit handler of
// the process: they run in the reverse order of their creation.

#include <functional>

namespace kavri::shell {

// True from the moment the first exit hook starts. By then Qt's own global
// objects (the pixmap cache, among others) may already have been destroyed,
// whether the exit came from the crash path, from Qt giving up on a lost X
// server or from a plain exit: work done in the hooks changes state, ends
// processes and records events, but must not touch widgets, pixmaps or
// dialogs.
bool process_exit_started();

class ExitHook {
public:
    explicit ExitHook(std::function<void()> work);
    // Disarms the hook: an owner that goes away before the process exits
    // must not be called back.
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

private:
    long id_;
};

}  // namespace kavri::shell
