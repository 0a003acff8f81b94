#pragma once
// Real places for the analytics tests: temporary folders, hosts that refuse
// or swallow connections, and child processes.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavri::analytics::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A 127.0.0.1 port that is bound but not listening: every connection is
// refused at once, as with a host that is down.
class RefusingHost {
public:
    RefusingHost();
    ~RefusingHost();
    std::string host() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A 127.0.0.1 port that accepts connections and never answers or reads.
class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    std::string host() const;
    int connections() const { return connections_; }
    bool wait_for_connection(std::chrono::milliseconds timeout) const;
    // True once the client end of every accepted connection was closed.
    bool wait_until_clients_closed(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> accepted_;
    std::thread thread_;
};

// Stands in front of a real server on 127.0.0.1: reads each request whole,
// then either resets the connection (the number of the connection, counted
// from 0, picked by `reset_when`) or relays the request to the server and
// its answer back. One connection at a time.
class ResettingFront {
public:
    ResettingFront(int server_port, std::function<bool(int connection)> reset_when);
    ~ResettingFront();
    std::string host() const;
    int resets() const { return resets_; }

private:
    void serve(int connection, int number);

    int fd_ = -1;
    int port_ = 0;
    int server_port_ = 0;
    std::function<bool(int)> reset_when_;
    std::atomic<int> resets_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct ChildResult {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit status, or the signal number
    std::string out;      // standard output
    std::chrono::milliseconds elapsed{0};
};

// The lines of a child's output, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Runs `program` with `args`; `env` sets (value) or removes (nullopt)
// variables of this process's environment for the child.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env);

}  // namespace kavri::analytics::testing
