#pragma once
// Reads a small file of the client's own (the installation identifier, the
// settings, the session) without trusting what sits at its name: the open
// never blocks (a FIFO there would hold the client before its window
// appears), never follows a link at the final name unless asked to, and
// only a regular file of a sane size is read at all.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

namespace kavri::platform {

enum class FileReadOutcome {
    Read,        // `bytes` holds the whole file
    Missing,     // nothing at that name
    Unsuitable,  // something is there that is no file of ours (a link, a FIFO,
                 // a folder, a device, a huge file): `error` says which
    Failed,      // a file is there but could not be read: `error` says why
};

struct FileRead {
    FileReadOutcome outcome = FileReadOutcome::Missing;
    std::string bytes;
    std::string error;

    static FileRead unsuitable(std::string why) { return {FileReadOutcome::Unsuitable, {}, std::move(why)}; }
    static FileRead failed(std::string why) { return {FileReadOutcome::Failed, {}, std::move(why)}; }
};

enum class FinalLink {
    Refuse,  // a link at the final name is refused (files in the data folder)
    Follow,  // a path the user named explicitly may be a link
};

FileRead read_regular_file(const std::filesystem::path& file, std::size_t max_bytes,
                           FinalLink final_link = FinalLink::Refuse);

// The reading loop both systems share. `read_some(buffer, room)` returns the
// bytes it read, 0 at the end, or a negative number on failure. The buffer
// starts at the size the file had when it was looked at, plus the one byte
// that tells a file which grew since, and grows only while reads fill it, up
// to that byte past `max_bytes`: a small file under a large limit costs its
// own size, not the limit's. False when a read failed; `bytes` then holds
// what came before.
template <typename ReadSome>
bool read_to_end(std::string& bytes, std::size_t size_seen, std::size_t max_bytes, ReadSome read_some) {
    const std::size_t limit = max_bytes + 1;
    bytes.resize(size_seen < max_bytes ? size_seen + 1 : limit);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done >= limit) break;
            const std::size_t grown = done < 2048 ? 4096 : done * 2;
            bytes.resize(grown < limit ? grown : limit);
        }
        const long long n = read_some(&bytes[done], bytes.size() - done);
        if (n < 0) {
            bytes.resize(done);
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return true;
}

}  // namespace kavri::platform
