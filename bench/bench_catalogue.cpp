// A server list arriving: both views rebuilt (servers tab and quick-connect
// rows), the previous rows deleted, every server's ping shown, and the
// pending layout and polish work done. Target: 1,000 servers with the
// servers tab current in at most 150 ms, 2,000 in at most 2.2 times that.
#include "common/diagnostics.h"
#include "kavrivpn/window/vpn_client.h"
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
#include <vector>

namespace {

VPNClient* g_window = nullptr;

// Each case runs for 2 s, or with KAVRIVPN_BENCH_ITERATIONS=<n> exactly n
// times: under valgrind --tool=callgrind that counts the instructions of n
// arrivals, a figure the machine's load doesn't move.
void timed(benchmark::internal::Benchmark* bench) {
    if (const char* iterations = std::getenv("KAVRIVPN_BENCH_ITERATIONS")) {
        bench->Iterations(std::atoi(iterations));
    } else {
        bench->MinTime(2.0);
    }
}

// `countries` in turn; the first server of each region decides the order
// of the region boxes.
kavri::Json make_servers(int count, const std::vector<const char*>& countries) {
    kavri::Json list = kavri::Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(kavri::Json{{"name", "server-" + std::to_string(i)},
                                   {"country", countries[static_cast<size_t>(i) % countries.size()]},
                                   {"ip_address", "127.0.0." + std::to_string(1 + i % 250)},
                                   {"connection_speed", 1000}});
    }
    return list;
}

// Europe, North America, other regions: 80, 10 and 10 per cent.
kavri::Json make_servers(int count) {
    return make_servers(count, {"DE", "US", "UK", "FR", "NL", "SE", "FI", "AT", "PL", "GB"});
}

void show_tab(bool servers_tab) {
    g_window->findChild<QTabWidget*>(QStringLiteral("tabs"))
        ->setCurrentIndex(servers_tab ? VPNClient::ServersTab : VPNClient::ConnectionTab);
    QCoreApplication::processEvents();
}

// A list arrives, its pings are measured and shown, and what is left
// pending (the deletion of what it replaced, layout, polish) is done.
void arrive(const kavri::Json& servers) {
    g_window->catalogue().handle_servers_response(servers);
    // What the 100 ms timer runs, called at once so no wait is measured.
    g_window->catalogue().start_ping_measurements();
    // The deletion of the previous rows: outside an event loop deferred
    // deletions only run when asked for by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Pending layout and polish work.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    benchmark::DoNotOptimize(g_window->catalogue().pings().size());
}

// range(0): servers; range(1): 1 when the servers tab is the current tab (its
// rows are then laid out too), 0 when the connection tab is, as after sign-in.
void BM_ServerListArrives(benchmark::State& state) {
    show_tab(state.range(1) != 0);
    const kavri::Json servers = make_servers(static_cast<int>(state.range(0)));
    // Rows of the previous list that were not deleted would make every
    // iteration cheaper than a real arrival and the window grow without end.
    int widgets_after_first = -1;
    for (auto _ : state) {
        arrive(servers);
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
    ->Apply(timed)
    ->Unit(benchmark::kMillisecond);

// range(0): servers, with the servers tab current. The list alternates with
// one of three quarters its size that begins with North America, then other
// regions, then Europe (30, 30 and 40 per cent): each arrival changes every
// region box's title and number of rows.
void BM_ChangedServerListArrives(benchmark::State& state) {
    show_tab(true);
    const int count = static_cast<int>(state.range(0));
    const kavri::Json lists[2] = {
        make_servers(count), make_servers(count * 3 / 4, {"US", "PL", "JP", "DE", "FR", "US", "NL", "BR", "SE", "US"})};
    // After each of the two lists, as many live widgets as the first time
    // it replaced the other one.
    int widgets_after[2] = {-1, -1};
    size_t arrivals = 0;
    for (auto _ : state) {
        const size_t which = arrivals++ % 2;
        arrive(lists[which]);
        state.PauseTiming();
        const int widgets = QApplication::allWidgets().size();
        const bool replaced_the_other = arrivals > 1;
        if (replaced_the_other && widgets_after[which] < 0) widgets_after[which] = widgets;
        const bool pings_shown = g_window->catalogue().pings().size() == lists[which].size();
        state.ResumeTiming();
        if (replaced_the_other && widgets != widgets_after[which]) {
            state.SkipWithError("live widget count grows: the replaced rows are not deleted");
            break;
        }
        if (!pings_shown) {
            state.SkipWithError("pings missing");
            break;
        }
    }
    state.counters["live_widgets"] = widgets_after[0];
}
BENCHMARK(BM_ChangedServerListArrives)
    ->Arg(1000)
    ->Arg(2000)
    ->ArgNames({"servers"})
    ->Apply(timed)
    ->Unit(benchmark::kMillisecond);

std::unique_ptr<VPNClient> make_window() {
    auto collaborators = VPNClient::Collaborators::system_defaults();
    // The window's start-up sweep may only ever end this benchmark's own children.
    collaborators.engine.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
    auto window = std::make_unique<VPNClient>(std::move(collaborators));
    window->apply_signed_in_layout(VPNClient::ServersTab);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

std::unique_ptr<VPNClient>* g_owner = nullptr;

// range(0): servers, with the servers tab current. A first list: before
// each arrival (not timed) a new window, signed in and showing the servers
// tab, takes the place of the last one, so every row and box is made anew.
void BM_FirstServerListArrives(benchmark::State& state) {
    const kavri::Json servers = make_servers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        g_window = nullptr;
        g_owner->reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        *g_owner = make_window();
        g_window = g_owner->get();
        state.ResumeTiming();
        arrive(servers);
    }
    if (g_window->catalogue().pings().size() != static_cast<size_t>(state.range(0))) state.SkipWithError("pings missing");
}
BENCHMARK(BM_FirstServerListArrives)->Arg(1000)->Arg(2000)->ArgNames({"servers"})->Apply(timed)->Unit(benchmark::kMillisecond);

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
    auto window = make_window();
    g_window = window.get();
    g_owner = &window;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window = nullptr;
    return 0;
}
