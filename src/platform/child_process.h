#pragma once
// A child process with its standard input, output and error each on a pipe of
// ours; no console window on Windows. The working directory and environment
// are inherited. It never outlives this program, even one killed hard: on
// Linux it gets PR_SET_PDEATHSIG, on Windows it runs in a job object that
// ends it when this program's last handle on the job closes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {

// The reading end of one of the child's output pipes. Safe to use from another
// thread than the one that owns the ChildProcess, and to outlive it.
class PipeReader {
public:
    struct Impl;
    explicit PipeReader(std::unique_ptr<Impl> impl);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Next line without its line end ("\n", "\r\n" and "\r" all end a line;
    // a "\r\n" may come out as a line followed by an empty one). False at the
    // end of the stream. Throws PlatformError when the pipe can't be read.
    bool read_line(std::string& line);

private:
    std::unique_ptr<Impl> impl_;
    std::string buffer_;
    size_t consumed_ = 0;
    bool at_end_ = false;
};

// How a process ended: the status it exited with, or the signal that ended
// it (POSIX only). Neither is set when the system couldn't say.
struct ExitStatus {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

class ChildProcess {
public:
    struct Impl;
    // Throws PlatformError when the program can't be started (missing, not
    // executable, no resources).
    static std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);
    // Releases the handles without touching a running process.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    long pid() const;
#ifndef _WIN32
    // A pidfd naming exactly this process, valid while this object lives (-1
    // when the kernel has none). The child also gets SIGKILL when the thread
    // that started it ends, so start cores from a thread that lives as long
    // as the program (the GUI thread).
    int pidfd() const;
#endif

    // Throws PlatformError when the write fails (e.g. the child closed its input).
    void write_input(std::string_view data);
    void close_input();

    // Each can be taken once; null afterwards.
    std::unique_ptr<PipeReader> take_output();
    std::unique_ptr<PipeReader> take_error();

    // Asks the process to end (SIGTERM; TerminateProcess on Windows).
    void request_termination();
    // Ends it without asking (SIGKILL; TerminateProcess on Windows).
    void force_termination();
    // True once the process has exited; waits at most `timeout`.
    bool wait_for_exit(std::chrono::milliseconds timeout);
    bool has_exited();
    // Blocks until the process has exited and is reaped, without keeping the
    // other members from being used meanwhile on other threads (a stop or a
    // termination request), and returns how it ended.
    ExitStatus wait_until_exit();
    // How it ended once it has exited (reaping it then); empty while it runs.
    std::optional<ExitStatus> exit_status();

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri::platform
