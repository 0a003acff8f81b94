// The power button's work: from the press to connected (sweep, configuration
// build, core start, proxy on) and the disconnect, with the staged devcore as
// the core and GSettings (keyfile, private folder) as the system proxy;
// beside them a bare start of the same core fed the same configuration.
#include "backend/xray_backend.h"
#include "kavrivpn/shell/collaborators.h"
#include "kavrivpn/shell/styled_widgets.h"
#include "kavrivpn/vpn_client.h"
#include "platform/child_process.h"
#include "platform/process_table.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

QString g_root;

const char* const kLink = "vless://bench-user-id@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01";

long parent_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    const size_t close = stat.rfind(')');
    return close == std::string::npos ? -1 : std::strtol(stat.c_str() + close + 4, nullptr, 10);
}

// The sweep may only end this benchmark's own cores.
class OwnChildren final : public kavri::platform::ProcessTable {
public:
    std::vector<kavri::platform::ProcessEntry> list() override {
        std::vector<kavri::platform::ProcessEntry> mine;
        for (auto& e : system_->list())
            if (parent_of(e.pid) == ::getpid()) mine.push_back(std::move(e));
        return mine;
    }
    void kill(long pid) override {
        if (parent_of(pid) == ::getpid()) system_->kill(pid);
    }

private:
    std::shared_ptr<kavri::platform::ProcessTable> system_ = kavri::platform::system_process_table();
};

class SilentPresenter final : public kavri::shell::DialogPresenter {
public:
    void present(DarkMessageBox&) override { std::abort(); }  // a dialog means the run is broken
};

std::unique_ptr<VPNClient> ready_window() {
    VPNClient::Collaborators c;
    c.dialogs = std::make_shared<SilentPresenter>();
    c.url_opener = std::make_shared<kavri::shell::DesktopUrlOpener>();
    c.engine = kavri::EngineFacilities::system_defaults();
    c.engine.process_table = std::make_shared<OwnChildren>();
    auto window = std::make_unique<VPNClient>(std::move(c));
    window->session().set_subscription_link(kLink);
    window->select_server(kavri::Json{{"name", "bench"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}});
    return window;
}

void BM_BareCoreStart(benchmark::State& state) {
    kavri::XrayBackend engine;
    const auto config = engine.generate_xray_config_from_server(
        kavri::Json{{"name", "bench"}, {"ip_address", "127.0.0.1"}}, std::string(kLink));
    const std::string text = kavri::serialise_config(*config);
    for (auto _ : state) {
        auto core = kavri::platform::ChildProcess::start("../../core/linux/xray", {"-config", "stdin:"});
        core->write_input(text);
        core->close_input();
        state.PauseTiming();
        core->force_termination();
        core->wait_for_exit(std::chrono::seconds(5));
        state.ResumeTiming();
    }
}

void BM_ConnectFromPress(benchmark::State& state) {
    auto window = ready_window();
    for (auto _ : state) {
        window->toggle_connection();
        state.PauseTiming();
        if (!window->connection().is_connected()) state.SkipWithError("not connected");
        window->stop_vpn();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the ended core go
        state.ResumeTiming();
    }
    window->cleanup();
}

void BM_Disconnect(benchmark::State& state) {
    auto window = ready_window();
    for (auto _ : state) {
        state.PauseTiming();
        window->toggle_connection();
        if (!window->connection().is_connected()) state.SkipWithError("not connected");
        state.ResumeTiming();
        window->toggle_connection();
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    window->cleanup();
}

// The parts of a connect, to show where its time goes.
void BM_PartSweep(benchmark::State& state) {
    auto window = ready_window();
    for (auto _ : state) window->kill_existing_xray_processes();
}

// The engine's own steps, on an engine of their own (the window's does the
// same work through the same code).
const kavri::Json& bench_server() {
    static const kavri::Json server{{"name", "bench"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}};
    return server;
}

void BM_PartConfigBuild(benchmark::State& state) {
    kavri::XrayBackend engine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.generate_xray_config_from_server(bench_server(), std::string(kLink)));
    }
}

void BM_PartProxyOn(benchmark::State& state) {
    kavri::XrayBackend engine;
    engine.generate_xray_config_from_server(bench_server(), std::string(kLink));
    for (auto _ : state) engine.set_system_proxy("127.0.0.1", 0);
    engine.disable_system_proxy();
}

BENCHMARK(BM_PartSweep)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PartConfigBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PartProxyOn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareCoreStart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConnectFromPress)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Disconnect)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // Private per-user places and run tree: <tmp>/app/client is the working
    // directory, the staged devcore sits at <tmp>/core/linux/xray.
    QTemporaryDir root(QDir::tempPath() + "/kavri-bench-XXXXXX");
    const QByteArray base = root.path().toLocal8Bit();
    setenv("APPDATA", (base + "/appdata").constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("KAVRIVPN_CONFIG", (base + "/none.ini").constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QDir().mkpath(root.path() + "/app/client");
    QDir().mkpath(root.path() + "/core/linux");
    if (!QFile::copy(QStringLiteral(KAVRIVPN_CORE_STAGE "/xray"), root.path() + "/core/linux/xray")) return 2;
    QDir::setCurrent(root.path() + "/app/client");
    g_root = root.path();

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
