#pragma once
// The system's process list: ids and names, and ending a process by force.

#include <memory>
#include <string>
#include <vector>

namespace kavri::platform {

struct ProcessEntry {
    long pid = 0;
    // Every name the system gives for the process (Linux: comm and the
    // executable's file name; Windows: the executable's file name). Empty when
    // none could be read.
    std::vector<std::string> names;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Throws PlatformError when the list can't be read.
    virtual std::vector<ProcessEntry> list() = 0;
    // Forces the process to end without waiting for it. Throws
    // ProcessAccessError when it is gone, a zombie or not ours to end.
    virtual void kill(long pid) = 0;
};

std::shared_ptr<ProcessTable> system_process_table();

}  // namespace kavri::platform
