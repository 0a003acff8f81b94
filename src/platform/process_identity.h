#pragma once
// Names one process for as long as it lives and never a later process that
// reuses its id: the id together with the moment the process started.

#include <string>

namespace kavri::platform {

// "<pid>@<start>" of a living process (a zombie counts as gone); empty when
// no such process exists or it can't be examined.
std::string process_identity(long pid);

// This process's id and identity.
long own_process_id();
std::string own_process_identity();

}  // namespace kavri::platform
