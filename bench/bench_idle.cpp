// What a connection costs while nothing happens: the client connected (the
// staged devcore as the core, GSettings in a private keyfile as the system
// proxy) with its window shown on the connection tab, then with the window
// hidden in the tray. For each phase it runs the event loop for a fixed
// time and reports the CPU time of the whole process (every thread), the
// events the GUI thread handled, the paint events and the window area they
// covered, and each thread's context switches (its wake-ups).
//
// Run it through bench/run_isolated.sh (bench_idle): the client ends every process named
// like a core, so it only runs in a PID namespace of its own (and a network
// of its own, where only loopback exists).
//   bench_idle [seconds per phase = 60] [runs = 1]
#include "bench_support.h"

#include "analytics/analytics.h"
#include "common/settings.h"
#include "kavrivpn/window/collaborators.h"
#include "kavrivpn/window/vpn_client.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

const char* const kLink = "vless://bench-user-id@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01";

class SilentPresenter final : public kavri::shell::DialogPresenter {
public:
    void present(DarkMessageBox&) override {
        std::fprintf(stderr, "a dialog came up: the run is broken\n");
        std::exit(1);
    }
};

// Every event the GUI thread hands to an object, and the paints among them.
class EventCount : public QObject {
public:
    explicit EventCount(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~EventCount() override { qApp->removeEventFilter(this); }
    long events = 0;
    long timers = 0;
    long paints = 0;
    long long painted_pixels = 0;
    std::set<QString> receivers;  // class/event type, the first few

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        ++events;
        if (event->type() == QEvent::Timer) ++timers;
        if (receivers.size() < 8) {
            receivers.insert(QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char('/') +
                             QString::number(static_cast<int>(event->type())));
        }
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->window() == &window_) {
                ++paints;
                for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                    painted_pixels += static_cast<long long>(r.width()) * r.height();
            }
        }
        return false;
    }

private:
    QWidget& window_;
};

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Context switches of each thread of this process, by thread id.
std::map<std::string, long> thread_switches() {
    std::map<std::string, long> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(6);
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        out[task.path().filename().string() + " " + name] = switches;
    }
    return out;
}

void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    double cpu_ms = 0;
    double wall_ms = 0;
    long events = 0;
    long timers = 0;
    long paints = 0;
    long long painted_pixels = 0;
    long wakeups = 0;  // context switches of all threads
    std::string busiest;
    std::string receivers;
};

// The loop's own end timer is one of the events counted (and one timer).
Phase measure(QWidget& window, int seconds) {
    const auto switches_before = thread_switches();
    EventCount count(window);
    QElapsedTimer wall;
    wall.start();
    const double cpu_before = cpu_ms();
    run_loop_for(seconds * 1000);
    Phase p;
    p.cpu_ms = cpu_ms() - cpu_before;
    p.wall_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    p.events = count.events;
    p.timers = count.timers;
    p.paints = count.paints;
    p.painted_pixels = count.painted_pixels;
    for (const QString& r : count.receivers) p.receivers += r.toStdString() + " ";
    long most = -1;
    for (const auto& [thread, after] : thread_switches()) {
        const auto it = switches_before.find(thread);
        const long woke = after - (it == switches_before.end() ? 0 : it->second);
        p.wakeups += woke;
        if (woke > most) {
            most = woke;
            p.busiest = thread + " (" + std::to_string(woke) + ")";
        }
    }
    return p;
}

void print(const char* what, const Phase& p) {
    const double seconds = p.wall_ms / 1000.0;
    std::printf("| %s | %.1f | %.3f%% | %ld | %ld | %ld | %.0f | %ld | %s |\n", what, p.cpu_ms,
                100.0 * p.cpu_ms / p.wall_ms, p.events, p.timers, p.paints,
                static_cast<double>(p.painted_pixels) / seconds, p.wakeups, p.busiest.c_str());
    if (p.events < 20) std::printf("|   events went to: %s | | | | | | | | |\n", p.receivers.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (!kavri::bench::in_private_namespace()) return 2;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    const kavri::bench::PrivateRunTree tree(KAVRIVPN_CORE_STAGE "/xray");
    if (!tree.ready()) return 2;
    setenv("KAVRIVPN_POSTHOG_KEY", "", 1);

    const kavri::Settings settings = kavri::Settings::load();
    kavri::analytics::setup_backend_module(settings);
    kavri::analytics::setup_application_module();
    QApplication app(argc, argv);
    VPNClient::Collaborators c = VPNClient::Collaborators::system_defaults();
    c.settings = settings;
    c.dialogs = std::make_shared<SilentPresenter>();
    c.update_timing.start_delay.reset();
    c.system_tray_available = [] { return true; };  // closing hides to the tray
    VPNClient window(std::move(c));
    window.session().set_subscription_link(kLink);
    window.select_server(kavri::Json{{"name", "bench"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}});
    window.apply_signed_in_layout(VPNClient::ConnectionTab);
    window.resize(1400, 800);
    window.show();
    run_loop_for(1000);
    window.toggle_connection();
    if (!window.connection().is_connected()) {
        std::fprintf(stderr, "not connected\n");
        return 1;
    }
    auto* counter = window.findChild<QLabel*>(QStringLiteral("connection_time_label"));

    std::printf("%d s per phase, %d run(s), load average %.1f at the start\n\n", seconds, runs, kavri::bench::load_average());
    std::printf(
        "| phase | CPU ms | of a core | GUI events | timer events | paints | painted px/s | thread wake-ups | "
        "most wake-ups |\n|---|---|---|---|---|---|---|---|---|\n");
    for (int run = 0; run < runs; ++run) {
        window.show();
        run_loop_for(2000);  // settle: the catch-up and its paint
        print("window shown, connected", measure(window, seconds));
        window.close();  // to the tray
        run_loop_for(2000);
        const QString before = counter->text();
        print("hidden in the tray, connected", measure(window, seconds));
        window.show();
        QCoreApplication::processEvents();
        std::printf("| counter: %s when hidden, %s when shown again | | | | | | | | |\n", qPrintable(before),
                    qPrintable(counter->text()));
    }
    std::printf("\nload average %.1f at the end\n", kavri::bench::load_average());
    window.cleanup();
    return 0;
}
