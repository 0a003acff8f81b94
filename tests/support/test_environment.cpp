// Every test process gets its own per-user places before anything reads
// them: a temporary XDG_CONFIG_HOME holding a GSettings keyfile (the backend
// and the folder are fixed once GLib first looks) and a temporary APPDATA.
// The desktop's session bus is out of reach, so the token's key never lands
// in the keyring of whoever runs the suite: a test that wants a secret
// service runs under tests/support/with_keyring.sh, which starts a private
// bus and keyring and says so in KAVRIVPN_TEST_PRIVATE_KEYRING.
#include "support/test_environment.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace kavri::test {
namespace {

struct TestEnvironment {
    std::filesystem::path root;
    TestEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavri-test-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "appdata");
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        if (!std::getenv("KAVRIVPN_TEST_PRIVATE_KEYRING"))
            ::setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + (root / "no-bus").string()).c_str(), 1);
        // The C library reads TZ on the first time conversion only. Done
        // here, before any thread exists, so a test that sets a variable for
        // the stand-in core it starts never races with the analytics thread
        // stamping its first event (getenv crashed inside gmtime_r).
        ::tzset();
    }
    ~TestEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

TestEnvironment& environment() {
    static TestEnvironment env;
    return env;
}

// Set up before main, so no test can touch GLib first.
const bool kReady = (environment(), true);

}  // namespace

std::filesystem::path test_root() { return environment().root; }

}  // namespace kavri::test
