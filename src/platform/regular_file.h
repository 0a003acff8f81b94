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

}  // namespace kavri::platform
