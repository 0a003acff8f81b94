// Writes the stored session a restored start of the client reads:
//   startup_session <data folder>   (the client's %APPDATA%/KAVRIVPN)
// A signed-in user with an active subscription; the token is protected the
// way the client keeps it (the key beside the file where no secret service
// answers, as in the start-up runner's namespace).
#include "account/session_store.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const kavri::Json user = {
            {"email", "bench.user@kavrivpn.local"},
            {"unique_id", "100001"},
            {"subscription",
             {{"is_active", true},
              {"days_left", 30},
              {"subscription_type", "premium"},
              {"start_date", "2026-12-01T09:00:00Z"},
              {"end_date", "2026-12-31T09:00:00Z"}}}};
        kavri::account::SessionStore(folder / "session.pkl", folder).save({"bench-session-token", user, true});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
