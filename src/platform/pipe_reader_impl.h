#pragma once
// Per-OS half of PipeReader: the pipe handle and one raw read.

#include "platform/child_process.h"

#include <cstddef>

namespace kavri::platform {

// Reads at most `size` bytes; 0 only at the end of the stream. Throws
// PlatformError when the pipe can't be read.
size_t pipe_read(PipeReader::Impl& impl, char* buffer, size_t size);

}  // namespace kavri::platform
