#pragma once
// What a test sees of processes from outside: their names, states and
// children in /proc, and a polled wait for a condition with a generous
// bound (what a test asserts is that something comes, not how fast).

#include <QString>

#include <functional>
#include <vector>

namespace kavri::testing {

// The process ids of `pid`'s children.
std::vector<long> children_of(long pid);
// The command name of `pid` (/proc/<pid>/comm), empty once it is gone.
QString comm_of(long pid);
// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once gone.
char state_of(long pid);
// The first child of `parent` named `name`, 0 when there is none.
long child_named(long parent, const QString& name);
// Polls `done` until it holds (true) or `timeout_ms` has passed (false).
bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms = 20);

}  // namespace kavri::testing
