#pragma once
// The one failure type of the platform layer: its text is the system's own
// description of what failed.

#include <stdexcept>
#include <string>

namespace kavri::platform {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A process that vanished, refused access or is a zombie while it was examined
// or ended; the sweep skips it and goes on.
class ProcessAccessError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

}  // namespace kavri::platform
