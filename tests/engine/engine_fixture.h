#pragma once
// What the engine tests share: an engine whose sweep sees only this test's
// children, its log lines collected from any thread, and the plain
// diagnostic lines of the process.

#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "support/children_process_table.h"
#include "support/event_capture.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kavri::test {

// A server record as the service sends one, pointing at loopback.
inline const Json kLoopbackServer = Json{{"name", "Local"}, {"ip_address", "127.0.0.9"}};
inline const std::string kProxySchema = "org.gnome.system.proxy";

// The client's working directory of the staged tree: XRAY_PATH resolves to
// the staged devcore from here.
inline std::filesystem::path stage_dir() {
    const char* stage = std::getenv("KAVRIVPN_TEST_STAGE");
    return stage ? std::filesystem::path(stage) : std::filesystem::path(KAVRIVPN_TEST_STAGE_DIR);
}

// An environment variable set for one test's scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() { ::unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
};

struct CapturedEvent {
    std::string name;
    Json properties;
};

// The engine tests' view of the recorded events.
class EngineEvents {
public:
    // Properties as the engine recorded them: without what the facility adds
    // to every event ("$lib", "$os", "distinct_id", ...).
    std::vector<CapturedEvent> events() {
        std::vector<CapturedEvent> out;
        for (const auto& e : capture_.events()) {
            Json own = Json::object();
            if (e.contains("properties") && e["properties"].is_object())
                for (const auto& p : e["properties"].items())
                    if (p.key().rfind('$', 0) != 0 && p.key() != "distinct_id") own[p.key()] = p.value();
            out.push_back({e.value("event", ""), std::move(own)});
        }
        return out;
    }
    size_t count(const std::string& name) {
        size_t n = 0;
        for (const auto& e : events()) n += e.name == name;
        return n;
    }
    // Properties of the first / last event of that name; null when there is none.
    Json first(const std::string& name) {
        for (const auto& e : events())
            if (e.name == name) return e.properties;
        return nullptr;
    }
    Json last(const std::string& name) {
        Json found;
        for (const auto& e : events())
            if (e.name == name) found = e.properties;
        return found;
    }
    // For events recorded on a reader thread.
    Json wait_first(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Json found = first(name);
            if (!found.is_null() || std::chrono::steady_clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    kavri::testing::EventCapture capture_;
};

// Lines handed to a callback, kept alive by shared pointer so a reader thread
// that outlives the test's engine still has somewhere to write.
class LineLog {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits until a line contains `text`; returns its index or -1.
    long wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Each wake-up looks only at the lines added since the last one: a
        // core writing a megabyte of lines must not make this quadratic.
        long found = -1;
        size_t scanned = 0;
        changed_.wait_for(lock, timeout, [&] {
            for (; scanned < lines_.size(); ++scanned)
                if (lines_[scanned].find(text) != std::string::npos) return (found = static_cast<long>(scanned)) >= 0;
            return false;
        });
        return found;
    }
    std::thread::id thread_of(long index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.at(static_cast<size_t>(index));
    }
    size_t count_containing(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
};

// Every engine line: "[HH:MM:SS] " then the message.
inline bool has_clock_prefix(const std::string& line) {
    static const std::regex prefix(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] )");
    return std::regex_search(line, prefix);
}

// The message without its clock prefix.
inline std::string message_of(const std::string& line) { return line.size() >= 11 ? line.substr(11) : line; }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_sink_ = set_line_sink([lines = plain_](std::string_view l) { lines->add(std::string(l)); });
    }
    void TearDown() override {
        engine_.reset();
        set_line_sink(std::move(previous_sink_));
    }

    EngineFacilities facilities() {
        EngineFacilities f = EngineFacilities::system_defaults();
        f.process_table = std::make_shared<ChildrenProcessTable>();
        return f;
    }

    XrayBackend& engine() {
        if (!engine_) make_engine(facilities());
        return *engine_;
    }
    XrayBackend& make_engine(EngineFacilities f) {
        engine_ = std::make_unique<XrayBackend>(std::move(f));
        engine_->set_log_callback([lines = log_](const std::string& l) { lines->add(l); });
        return *engine_;
    }

    // A configuration build, for the local ports it chooses (in the test's
    // own network the first of the range is free); the HTTP port.
    int choose_ports() {
        const auto doc =
            engine().generate_xray_config_from_server(kLoopbackServer, "vless://ports-id@h:443?sni=s.example&pbk=k&sid=01");
        EXPECT_TRUE(doc.has_value());
        EXPECT_TRUE(engine().current_http_port().has_value());
        return engine().current_http_port().value_or(0);
    }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& l : log_->lines()) out.push_back(message_of(l));
        return out;
    }

    EngineEvents events_;
    std::shared_ptr<LineLog> log_ = std::make_shared<LineLog>();     // engine log lines
    std::shared_ptr<LineLog> plain_ = std::make_shared<LineLog>();   // plain diagnostic lines
    std::unique_ptr<XrayBackend> engine_;

private:
    LineSink previous_sink_;
};

// An engine test run from the staged tree, where XRAY_PATH names the staged
// devcore; the core is stopped and the working directory restored after it.
class StagedEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        previous_dir_ = std::filesystem::current_path();
        ASSERT_TRUE(std::filesystem::exists(stage_dir() / XRAY_PATH)) << "devcore is not staged";
        std::filesystem::current_path(stage_dir());
    }
    void TearDown() override {
        if (engine_) engine_->stop_xray();
        EngineTest::TearDown();
        std::filesystem::current_path(previous_dir_);
    }

private:
    std::filesystem::path previous_dir_;
};

}  // namespace kavri::test
