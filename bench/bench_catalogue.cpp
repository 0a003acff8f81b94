// A server list arriving: both views rebuilt (servers tab and quick-connect
// rows), the previous rows deleted, every server's ping shown, and the
// pending layout and polish work done. Target: 1,000 servers with the
// servers tab current in at most 150 ms, 2,000 in at most 2.2 times that.
#include "common/diagnostics.h"
#include "kavrivpn/shell/vpn_client.h"
#include "support/children_process_table.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTabWidget>
#include <QWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

VPNClient* g_window = nullptr;

kavri::Json make_servers(int count) {
    static const char* countries[] = {"DE", "US", "UK", "FR", "NL", "SE", "FI", "AT", "PL", "GB"};
    kavri::Json list = kavri::Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(kavri::Json{{"name", "server-" + std::to_string(i)},
                                   {"country", countries[i % 10]},
                                   {"ip_address", "127.0.0." + std::to_string(1 + i % 250)},
                                   {"connection_speed", 1000}});
    }
    return list;
}

// range(0): servers; range(1): 1 when the servers tab is the current tab (its
// rows are then laid out too), 0 when the connection tab is, as after sign-in.
void BM_ServerListArrives(benchmark::State& state) {
    g_window->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(state.range(1) ? VPNClient::ServersTab : VPNClient::ConnectionTab);
    QCoreApplication::processEvents();
    const kavri::Json servers = make_servers(static_cast<int>(state.range(0)));
    // Rows of the previous list that were not deleted would make every
    // iteration cheaper than a real arrival and the window grow without end.
    int widgets_after_first = -1;
    for (auto _ : state) {
        g_window->catalogue().handle_servers_response(servers);
        // What the 100 ms timer runs, called at once so no wait is measured.
        g_window->catalogue().start_ping_measurements();
        // The deletion of the previous rows: outside an event loop deferred
        // deletions only run when asked for by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Pending layout and polish work.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        benchmark::DoNotOptimize(g_window->catalogue().pings().size());
        state.PauseTiming();
        const int widgets = QApplication::allWidgets().size();
        if (widgets_after_first < 0) widgets_after_first = widgets;
        state.ResumeTiming();
        if (widgets != widgets_after_first) {
            state.SkipWithError("live widget count grows: the replaced rows are not deleted");
            break;
        }
    }
    state.counters["live_widgets"] = widgets_after_first;
    if (g_window->catalogue().pings().size() != static_cast<size_t>(state.range(0))) state.SkipWithError("pings missing");
    state.counters["us_per_server"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerListArrives)
    ->ArgsProduct({{250, 1000, 2000}, {0, 1}})
    ->ArgNames({"servers", "servers_tab_current"})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kavri-bench-XXXXXX"));
    const QByteArray root = home.path().toLocal8Bit();
    setenv("APPDATA", (root + "/appdata").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    QDir::setCurrent(home.path());
    kavri::set_line_sink([](std::string_view) {});

    QApplication app(argc, argv);
    auto collaborators = VPNClient::Collaborators::system_defaults();
    // The window's start-up sweep may only ever end this benchmark's own children.
    collaborators.engine.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
    auto window = std::make_unique<VPNClient>(std::move(collaborators));
    window->apply_signed_in_layout(VPNClient::ServersTab);
    window->show();
    QCoreApplication::processEvents();
    g_window = window.get();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window = nullptr;
    return 0;
}
