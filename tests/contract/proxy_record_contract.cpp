// The record of a switched-on proxy (backend/proxy_record.h) on either
// system's proxy settings and process identities: written owner-only with
// this process's identity; read back at a later start, it switches off a
// proxy that a gone run left naming its value, and nothing else.
#include "contract_fixture.h"

#include "backend/proxy_record.h"
#include "common/json.h"
#include "platform/platform_error.h"
#include "platform/process_identity.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace kavri;
using namespace kavri::contract;

namespace {

const char* const kValue = "127.0.0.1:18555";

// The id and identity of a process that has come and gone.
std::pair<long, std::string> ended_process() {
    auto child = start_child_saying({"wait"}, "ready");
    const std::string identity = platform::process_identity(child->pid());
    child->force_termination();
    child->wait_for_exit(kBound);
    return {child->pid(), identity};
}

std::string record_text(const std::string& server, long pid, const std::string& identity) {
    return Json{{"proxy_server", server}, {"pid", pid}, {"process", identity}}.dump();
}

class ProxyRecordContract : public ::testing::Test {
protected:
    void SetUp() override {
        store = ProxyStore::private_to_test();
        // Where the client keeps it: in a folder named with Cyrillic letters
        // on Windows (the profile's).
        file = scratch.path() / "KAVRIVPN" / "system_proxy.json";
        std::filesystem::create_directories(file.parent_path());
    }
    ProxyRecord::Result restore() { return ProxyRecord(file).restore_left_on(store->settings()); }

    ScratchFolder scratch;
    std::filesystem::path file;
    std::unique_ptr<ProxyStore> store;
};

}  // namespace

TEST_F(ProxyRecordContract, IsWrittenOwnerOnlyWithThisProcessAndRemoved) {
    ProxyRecord record(file);
    std::string error;
    ASSERT_TRUE(record.write("127.0.0.1:18500", {}, error)) << error;
    ASSERT_TRUE(record.write(kValue, {}, error)) << error;
    const Json written = Json::parse(read_file(file));
    EXPECT_EQ(written["proxy_server"], kValue);
    EXPECT_EQ(written["pid"], platform::own_process_id());
    EXPECT_EQ(written["process"], platform::own_process_identity());
    expect_owner_only(file);

    record.remove();
    EXPECT_FALSE(std::filesystem::exists(file));
    record.remove();  // nothing there: nothing happens
}

// What an earlier run left, what the proxy says now, and what start-up does.
struct LeftOver {
    const char* name;
    enum Owner { Gone, ReusedId, Alive } owner;
    bool proxy_on;
    bool proxy_still_ours;
    ProxyRecord::Outcome outcome;
};

void PrintTo(const LeftOver& c, std::ostream* os) { *os << c.name; }

class StaleRecord : public ProxyRecordContract, public ::testing::WithParamInterface<LeftOver> {};

TEST_P(StaleRecord, OnlyAProxyLeftOnByAGoneRunIsSwitchedOff) {
    const LeftOver c = GetParam();
    ASSERT_NO_FATAL_FAILURE(store->set(c.proxy_on, "127.0.0.1", c.proxy_still_ours ? 18555 : 3128));
    long pid = 0;
    std::string identity;
    switch (c.owner) {
        case LeftOver::Gone: std::tie(pid, identity) = ended_process(); break;
        // A living process that got the id later: not the client that wrote it.
        case LeftOver::ReusedId: pid = platform::own_process_id(); identity = std::to_string(pid) + "@1"; break;
        case LeftOver::Alive: pid = platform::own_process_id(); identity = platform::own_process_identity(); break;
    }
    write_file(file, record_text(kValue, pid, identity));

    const ProxyRecord::Result result = restore();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.server, kValue);
    const bool switched_off = c.outcome == ProxyRecord::Outcome::Restored;
    EXPECT_EQ(store->enabled(), c.proxy_on && !switched_off);
    EXPECT_EQ(store->server(), c.proxy_still_ours ? kValue : "127.0.0.1:3128");
    EXPECT_EQ(std::filesystem::exists(file), c.outcome == ProxyRecord::Outcome::OwnerAlive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleRecord,
    ::testing::Values(LeftOver{"GoneAndStillNamed", LeftOver::Gone, true, true, ProxyRecord::Outcome::Restored},
                      LeftOver{"GoneAndChangedSince", LeftOver::Gone, true, false, ProxyRecord::Outcome::Removed},
                      LeftOver{"GoneAndAlreadyOff", LeftOver::Gone, false, true, ProxyRecord::Outcome::Removed},
                      LeftOver{"IdReusedByAnotherProgram", LeftOver::ReusedId, true, true,
                               ProxyRecord::Outcome::Restored},
                      LeftOver{"WriterStillRunning", LeftOver::Alive, true, true, ProxyRecord::Outcome::OwnerAlive}),
    [](const ::testing::TestParamInfo<LeftOver>& row) { return std::string(row.param.name); });

TEST_F(ProxyRecordContract, NoRecordTouchesNothing) {
    ASSERT_NO_FATAL_FAILURE(store->set(true, "127.0.0.1", 18555));
    EXPECT_EQ(restore().outcome, ProxyRecord::Outcome::NoRecord);
    EXPECT_TRUE(store->enabled());
}

// Records that can't be read: the proxy is left alone, the record stays, and
// the next write replaces it.
TEST_F(ProxyRecordContract, AnUnreadableRecordLeavesTheProxyAloneAndIsReplacedByTheNextWrite) {
    const struct {
        const char* what;
        bool folder;  // a folder in its place, else a file of these bytes
        std::string bytes;
    } cases[] = {
        {"folder", true, ""},
        {"empty", false, ""},
        {"truncated", false, R"({"proxy_server": "127.0.0.1:18555", "pid": 4)"},
        {"wrong types", false, R"({"proxy_server": 18555, "pid": "x", "process": []})"},
        {"not an object", false, R"(["127.0.0.1:18555"])"},
        {"binary", false, std::string("\x00\xff\xfe{\x01", 5)},
        {"huge", false, R"({"proxy_server": "127.0.0.1:18555", "pad": ")" + std::string(1 << 20, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(store->set(true, "127.0.0.1", 18555));
        std::error_code ec;
        std::filesystem::remove_all(file, ec);
        if (c.folder) {
            std::filesystem::create_directories(file / "inside");
        } else {
            write_file(file, c.bytes);
        }
        EXPECT_EQ(restore().outcome, ProxyRecord::Outcome::Unreadable);
        EXPECT_TRUE(store->enabled());
        EXPECT_TRUE(std::filesystem::exists(file));

        std::string error;
        ASSERT_TRUE(ProxyRecord(file).write(kValue, {}, error)) << error;
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(Json::parse(read_file(file), nullptr, false).value("proxy_server", ""), kValue);
    }
}

#ifndef _WIN32
// Only POSIX has FIFOs in the file system: one there must not hold the start.
TEST_F(ProxyRecordContract, AFifoInItsPlaceIsUnreadableAndNeverWaitedOn) {
    ASSERT_NO_FATAL_FAILURE(store->set(true, "127.0.0.1", 18555));
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(restore().outcome, ProxyRecord::Outcome::Unreadable);
    EXPECT_TRUE(store->enabled());
}
#endif

TEST_F(ProxyRecordContract, SettingsThatCantBeReadKeepTheRecord) {
    const auto [pid, identity] = ended_process();
    write_file(file, record_text(kValue, pid, identity));
    const auto missing = store->missing();
    EXPECT_THROW(ProxyRecord(file).restore_left_on(*missing), platform::PlatformError);
    EXPECT_TRUE(std::filesystem::exists(file));
}
