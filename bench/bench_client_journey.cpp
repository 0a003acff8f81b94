// The staged client binary, as the run command starts it, timed on a real X
// server through what the screen shows:
//   start to servers - from starting the client with a stored session to the
//                      first frame on screen in which the connection tab's
//                      quick-connect panel shows the service's servers;
//   press to active  - from the power button's press (XTEST) to the first
//                      frame in which the status reads "Активен" (the status
//                      label's pixels change: nothing else redraws it);
//   devcore start    - beside them, a bare start of the staged core: spawn,
//                      configuration on stdin, until its HTTP inbound accepts.
// Everything runs in a PID namespace and a network namespace of its own (the
// program puts itself there): the client ends every process named like a
// core, and there it can only see this benchmark's.
//   bench_client_journey [runs]   (default 15, after one warm-up run)
#include "accounts.h"
#include "backend/xray_backend.h"
#include "dev_service.h"
#include "bench_support.h"
#include "account/session_store.h"
#include "kavrivpn/kit/main_style.h"
#include "kavrivpn/window/vpn_client.h"
#include "platform/child_process.h"
#include "platform/port_probe.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kStage = KAVRIVPN_BENCH_STAGE_DIR;
const char* const kWindowTitle = "KAVRI VPN Client";
// Only a step that never comes at all ends the benchmark; nothing is
// measured against these.
constexpr auto kGiveUp = std::chrono::seconds(120);

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_client_journey: %s\n", why.c_str());
    std::exit(1);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

using kavri::bench::Figures;

// ---- the namespaces ---------------------------------------------------------

// Runs this program again as the first process of new PID and network
// namespaces (with a user namespace where it isn't root), unless it already
// runs in such (its own re-run, or bench/run_isolated.sh).
void enter_own_namespaces(int argc, char** argv) {
    if (std::getenv("KAVRIVPN_BENCH_IN_NAMESPACE")) return;
    ::setenv("KAVRIVPN_BENCH_IN_NAMESPACE", "1", 1);
    std::vector<std::string> words{"unshare"};
    if (::geteuid() != 0) words.insert(words.end(), {"--user", "--map-root-user"});
    words.insert(words.end(), {"--pid", "--fork", "--mount-proc", "--net", "--kill-child",
                               fs::canonical("/proc/self/exe").string()});
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    fail(std::string("unshare: ") + std::strerror(errno));
}

void bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("can't read the loopback's flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("can't bring the loopback up");
    ::close(fd);
}

// As the namespace's first process, every orphan (the client's guard and
// core) comes here to be reaped (under run_isolated.sh its shell does it).
void reap_orphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The namespace's processes other than its first one, this one and `except`.
std::vector<pid_t> others(pid_t except) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid > 1 && pid != except && pid != ::getpid()) out.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return out;
}

// ---- child programs ---------------------------------------------------------

struct Child {
    pid_t pid = 0;
    int out = -1;  // its standard output, non-blocking
    std::string text;

    // Whatever arrived on its output since the last call.
    void read_available() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    bool said(const std::string& line) {
        read_available();
        return text.find(line) != std::string::npos;
    }
};

Child spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& dir,
            const std::vector<std::string>& unset = {}) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
        for (const auto& name : unset) ::unsetenv(name.c_str());
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    return {pid, pipe_fds[0], {}};
}

// The client's output is drained while anything is waited for, so that it
// never blocks on a full pipe.
Child* g_drained = nullptr;

bool wait_for(const std::function<bool()>& done, const char* what) {
    const auto until = Clock::now() + kGiveUp;
    while (!done()) {
        if (Clock::now() > until) fail(std::string("gave up waiting for ") + what);
        if (g_drained) g_drained->read_available();
        reap_orphans();
        QThread::usleep(200);
    }
    return true;
}

// ---- where the widgets are ---------------------------------------------------

struct Places {
    QPoint power_button;   // centre, in window coordinates
    QRect status_label;    // "Неактивен" / "Активен"
    QPoint servers_probe;  // a point of the first quick-connect row's button
    QRgb servers_colour = 0;
};

void store_session(kavri::devservice::DevService& service, const fs::path& folder) {
    fs::create_directories(folder);
    const auto demo = service.accounts().find_by_email(kavri::devservice::kDemoEmail);
    if (!demo) fail("devservice has no demo account");
    kavri::account::SessionStore(folder / "session.pkl", folder)
        .save({service.accounts().issue_token(demo->email), kavri::devservice::AccountStore::user_json(*demo), true});
}

// The same window, built here from the same code at its default size with
// the same stored session, offscreen: where its widgets sit and what colour
// the first server row's button has once the servers are in.
Places locate(kavri::devservice::DevService& service, const fs::path& data_folder) {
    store_session(service, data_folder);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(kStage);
    Places places;
    {
        auto collaborators = VPNClient::Collaborators::system_defaults();
        collaborators.settings.base_url = service.base_url();
        collaborators.update_timing.start_delay.reset();
        collaborators.system_tray_available = [] { return true; };
        VPNClient window(std::move(collaborators));
        window.show();
        QPushButton* row_button = nullptr;
        wait_for(
            [&] {
                QApplication::processEvents();
                row_button = window.findChild<QPushButton*>(QStringLiteral("quick_server_connect_button"));
                return row_button && row_button->isVisible();
            },
            "the servers in the window built here");
        QApplication::processEvents();
        auto* power = window.findChild<QPushButton*>(QStringLiteral("circular_power_button"));
        auto* status = window.findChild<QLabel*>(QStringLiteral("vpn_status_text"));
        if (!power || !status) fail("no power button or status in the signed-in window");
        places.power_button = power->mapTo(&window, power->rect().center());
        places.status_label = QRect(status->mapTo(&window, QPoint(0, 0)), status->size());
        // The button's most coloured pixel (its green frame): nothing of that
        // colour is there while the panel still says it is loading.
        const QRect button(row_button->mapTo(&window, QPoint(0, 0)), row_button->size());
        const QImage image = window.grab().toImage();
        int best = -1;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            for (int x = button.left(); x <= button.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                const int chroma = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
                if (chroma > best) {
                    best = chroma;
                    places.servers_probe = QPoint(x, y);
                    places.servers_colour = c;
                }
            }
        }
        if (best < 64) fail("the server row's button has no colour to look for");
    }
    QDir::setCurrent(previous);
    fs::remove_all(data_folder / "session.pkl");
    return places;
}

// ---- the screen ---------------------------------------------------------------

class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) fail("can't open display " + display);
        int event, error, major, minor;
        if (!XTestQueryExtension(dpy_, &event, &error, &major, &minor)) fail("the X server has no XTEST");
    }
    ~ScreenReader() { XCloseDisplay(dpy_); }

    // The client's top-level window's origin on the screen, once it is mapped.
    bool find_window(QPoint& origin) {
        Window root = DefaultRootWindow(dpy_), parent, *children = nullptr;
        unsigned int count = 0;
        bool found = false;
        if (XQueryTree(dpy_, root, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes;
                if (XFetchName(dpy_, children[i], &name) && name && std::strcmp(name, kWindowTitle) == 0 &&
                    XGetWindowAttributes(dpy_, children[i], &attributes) && attributes.map_state == IsViewable) {
                    int x = 0, y = 0;
                    Window child;
                    XTranslateCoordinates(dpy_, children[i], root, 0, 0, &x, &y, &child);
                    origin = QPoint(x, y);
                    found = true;
                }
                if (name) XFree(name);
            }
            if (children) XFree(children);
        }
        return found;
    }

    QRgb pixel(QPoint at) {
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return static_cast<QRgb>(value & 0xFFFFFF) | 0xFF000000u;
    }

    std::vector<unsigned long> area(const QRect& r) {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x(), r.y(), static_cast<unsigned>(r.width()),
                                  static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) out.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return out;
    }

    void move_to(QPoint at) {
        XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
        XSync(dpy_, False);
    }
    void press_and_release() {
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
};

bool close_to(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

std::string start_xvfb(pid_t& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) fail("Xvfb gave no display");
    return ":" + number;
}

// ---- one run ------------------------------------------------------------------

struct Run {
    double start_to_window = 0;  // the window mapped, before anything in it is looked at
    double start_to_servers = 0;
    double press_to_active = 0;
};

Run run_client(kavri::devservice::DevService& service, ScreenReader& screen, const Places& places, const fs::path& data_folder,
               pid_t xvfb) {
    store_session(service, data_folder);
    Run run;
    const auto started = Clock::now();
    Child client = spawn(std::string(kStage) + "/kavrivpn", {}, kStage, {"QT_QPA_PLATFORM"});
    g_drained = &client;

    QPoint origin;
    wait_for([&] { return screen.find_window(origin); }, "the client's window");
    run.start_to_window = ms_between(started, Clock::now());
    const QPoint probe = origin + places.servers_probe;
    wait_for([&] { return close_to(screen.pixel(probe), places.servers_colour); }, "the servers on screen");
    run.start_to_servers = ms_between(started, Clock::now());
    // The line comes before the rows are painted: a frame without it can't
    // have shown them, so the colour was no accident.
    if (!client.said("Servers tab updated successfully")) fail("the probe's colour came before the servers");

    // The automatic choice comes 600 ms after the list; connect after it.
    wait_for([&] { return client.said("Selected server: "); }, "the automatic server choice");
    screen.move_to(origin + places.power_button);
    QThread::msleep(300);  // the hover's repaint settles
    const QRect label = places.status_label.translated(origin);
    const auto before = screen.area(label);
    const auto pressed = Clock::now();
    screen.press_and_release();
    wait_for([&] { return screen.area(label) != before; }, "\"Активен\" on screen");
    run.press_to_active = ms_between(pressed, Clock::now());
    // The engine's line comes before the state changes, so a change without
    // it was not the connect.
    if (!client.said("System proxy set to 127.0.0.1:")) fail("the status changed before the connect");

    ::kill(client.pid, SIGTERM);
    wait_for([&] { return ::waitpid(client.pid, nullptr, WNOHANG) == client.pid; }, "the client's exit");
    wait_for([&] { return others(xvfb).empty(); }, "the client's core and guard to end");
    g_drained = nullptr;
    ::close(client.out);
    screen.move_to(QPoint(0, 0));
    return run;
}

// The staged core's own start: spawn, configuration written, until it accepts.
double bare_core_start() {
    kavri::XrayBackend engine(kavri::EngineFacilities::system_defaults());
    engine.set_log_callback([](const std::string&) {});
    const auto config = engine.generate_xray_config_from_server(
        kavri::Json{{"name", "bench"}, {"ip_address", "127.0.0.9"}},
        std::string("vless://bench-user@h:443?sni=s.example&fp=chrome&pbk=PUBKEY&sid=ab"));
    if (!config) fail("no configuration for the bare core start");
    const int port = *engine.current_http_port();
    const std::string text = kavri::serialise_config(*config);
    const std::string core = (fs::path(kStage) / kavri::XRAY_PATH).lexically_normal().string();
    const auto start = Clock::now();
    auto child = kavri::platform::ChildProcess::start(core, {"-config", "stdin:"});
    child->write_input(text);
    child->close_input();
    while (!kavri::platform::loopback_accepts(port)) {
    }
    const double ms = ms_between(start, Clock::now());
    child->request_termination();
    child->wait_for_exit(std::chrono::seconds(5));
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    enter_own_namespaces(argc, argv);
    bring_loopback_up();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The window built here and the engine write their diagnostic lines to
    // standard output; only the table goes there.
    const int table_fd = ::dup(1);
    ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 1);

    char root_template[] = "/tmp/kavrivpn-bench-journey.XXXXXX";
    if (!::mkdtemp(root_template)) fail("mkdtemp");
    const fs::path root = root_template;
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("KAVRIVPN_CONFIG", (root / "no-such.ini").c_str(), 1);
    const fs::path data_folder = root / "appdata" / "KAVRIVPN";

    kavri::devservice::DevService::Options options;
    options.posthog_events_file = root / "posthog-events.jsonl";
    kavri::devservice::DevService service(options);
    service.start();
    ::setenv("KAVRIVPN_BASE_URL", service.base_url().c_str(), 1);
    ::setenv("KAVRIVPN_FLAG_SERVICE_URL", service.base_url().c_str(), 1);
    ::setenv("KAVRIVPN_POSTHOG_KEY", "phc_bench", 1);
    ::setenv("KAVRIVPN_POSTHOG_HOST", (service.base_url() + "/posthog").c_str(), 1);

    pid_t xvfb = 0;
    const std::string display = start_xvfb(xvfb);
    ::setenv("DISPLAY", display.c_str(), 1);

    Places places;
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication app(qt_argc, qt_argv);
        kavri::shell::use_interface_fonts();
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 11));
        places = locate(service, data_folder);
    }

    Figures window, servers, active, core;
    {  // closed before its X server ends
        ScreenReader screen(display);
        for (int i = 0; i <= runs; ++i) {
            const Run run = run_client(service, screen, places, data_folder, xvfb);
            const double core_ms = bare_core_start();
            if (i == 0) continue;  // warm-up: the flag images are fetched, caches filled
            window.values.push_back(run.start_to_window);
            servers.values.push_back(run.start_to_servers);
            active.values.push_back(run.press_to_active);
            core.values.push_back(core_ms);
            std::fprintf(stderr, "run %2d: window %.1f ms, servers %.1f ms, press to active %.1f ms, devcore %.2f ms\n",
                         i, run.start_to_window, run.start_to_servers, run.press_to_active, core_ms);
        }
    }
    std::fflush(stdout);
    ::dup2(table_fd, 1);

    std::printf("| What | runs | min (ms) | median (ms) | max (ms) |\n|---|---:|---:|---:|---:|\n");
    std::printf("| client start to its window mapped (for reference) | %zu | %.1f | %.1f | %.1f |\n",
                window.values.size(), window.min(), window.median(), window.max());
    std::printf("| client start to the servers of a restored session on screen | %zu | %.1f | %.1f | %.1f |\n",
                servers.values.size(), servers.min(), servers.median(), servers.max());
    std::printf("| power button press to \"Активен\" on screen | %zu | %.1f | %.1f | %.1f |\n", active.values.size(),
                active.min(), active.median(), active.max());
    std::printf("| bare devcore start (spawn, configuration, until it accepts) | %zu | %.2f | %.2f | %.2f |\n",
                core.values.size(), core.min(), core.median(), core.max());

    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    service.stop();
    fs::remove_all(root);
    return 0;
}
