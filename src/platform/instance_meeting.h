#pragma once
// Where the clients of one data folder meet: the client that holds the
// folder's lock (instance_lock.h) serves a meeting point that only this user
// can reach, and a later start reaches it there, checks that whoever answers
// runs as this user, reads its greeting and says one line back. Keyed by the
// user and the data folder alone: the temporary folder, the PID namespace
// and the environment play no part.
//   Linux: a local socket in a folder of its own inside the data folder
//   ("instance", created 0700 and checked to be this user's), the peer's
//   credentials checked with SO_PEERCRED on both sides.
//   Windows: a named pipe whose name holds the user's session and a digest
//   of the user and the folder, created as the first instance of its name,
//   open to this user alone; the other side's process is checked to run
//   as this user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kavri::platform {

class MeetingServer {
public:
    // A line a peer said, on the server's own thread.
    using Request = std::function<void(const std::string& line)>;
    // Serves the meeting point of `data_folder`, replacing one that was left
    // behind (the caller holds the folder's lock, so nobody serves it).
    // Every peer of this user gets `greeting` (one line, without its line
    // end) and may answer one line. Throws PlatformError when it can't
    // serve (the place isn't this user's, or someone else holds the name).
    static std::unique_ptr<MeetingServer> serve(const std::filesystem::path& data_folder, std::string greeting,
                                                Request request);
    // Stops serving and removes the meeting point.
    ~MeetingServer();
    MeetingServer(const MeetingServer&) = delete;
    MeetingServer& operator=(const MeetingServer&) = delete;

    struct Impl;

private:
    explicit MeetingServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct Meeting {
    enum class Outcome {
        Answered,   // this user's client greeted; `greeting` holds its line
        NoAnswer,   // nobody serves there (yet), or it didn't answer in time
        NotOurs,    // the place or whoever serves it isn't this user's: not talked to
    };
    Outcome outcome = Outcome::NoAnswer;
    std::string greeting;
    std::string problem;  // what went wrong, for a diagnostic line
};

// Where the meeting point of `data_folder` is: the socket's path, or the
// pipe's name; for diagnostic lines and tests.
std::filesystem::path meeting_point_of(const std::filesystem::path& data_folder);

// Reaches the client serving `data_folder` within `timeout`, reads its
// greeting and says `reply(greeting)` (one line, without its line end).
Meeting meet(const std::filesystem::path& data_folder, const std::function<std::string(const std::string&)>& reply,
             std::chrono::milliseconds timeout);

}  // namespace kavri::platform
