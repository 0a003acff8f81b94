#pragma once
// The stored session: the signed-in flag, the user record and the API token,
// in "session.pkl" in the per-user data folder. The file is JSON (never a
// format whose reading can run code); the token in it is protected for the
// current user (platform/data_protection.h) and never stored in the clear.
// Writes are whole or not at all, owner-only.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kavri::account {

// "session.pkl" in the per-user data folder; creates that folder (only the
// last level) when missing. Throws std::runtime_error when no folder can be
// named or created.
std::filesystem::path get_session_path();

struct StoredSession {
    std::string token;
    Json user_data = Json::object();
    bool is_logged_in = false;
};

class SessionStore {
public:
    // Uses get_session_path() and keeps the protection key beside the file.
    SessionStore();
    SessionStore(std::filesystem::path session_file, std::filesystem::path key_folder);

    const std::filesystem::path& path() const { return file_; }

    // Throws std::runtime_error on failure; an earlier file then stays.
    void save(const StoredSession& session) const;
    // nullopt when there is no file. Throws std::runtime_error when the file
    // is unreadable or damaged or its token doesn't unprotect.
    std::optional<StoredSession> load() const;
    // True when a file was removed. Throws when it couldn't be.
    bool clear() const;

private:
    std::filesystem::path file_;
    std::filesystem::path key_folder_;
};

}  // namespace kavri::account
