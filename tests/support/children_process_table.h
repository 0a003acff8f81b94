#pragma once
// The real process table, narrowed to this process's own children: a sweep
// run by a test or a benchmark never ends another test's processes.

#include "platform/platform_error.h"
#include "platform/process_table.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kavri::test {

class ChildrenProcessTable final : public platform::ProcessTable {
public:
    std::vector<platform::ProcessEntry> list() override {
        std::vector<platform::ProcessEntry> mine;
        for (auto& entry : system_->list())
            if (parent_of(entry.pid) == ::getpid()) mine.push_back(std::move(entry));
        return mine;
    }
    void kill(long pid) override {
        if (parent_of(pid) != ::getpid())
            throw platform::ProcessAccessError("process " + std::to_string(pid) + " is not a child of this test");
        system_->kill(pid);
    }

    static long parent_of(long pid) {
        const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) return -1;
        const std::string stat(buf, static_cast<size_t>(n));
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        // ") <state> <ppid> ..."
        return std::strtol(stat.c_str() + close + 4, nullptr, 10);
    }

private:
    std::shared_ptr<platform::ProcessTable> system_ = platform::system_process_table();
};

}  // namespace kavri::test
