// What the power button's restyle does to Qt's pixmap cache: the window
// shown on the connection tab, connected and disconnected by the power
// button against the staged devcore, painted after each press. Qt caches an
// icon's drawn forms (the focused or hovered one, a scaled one) under keys
// made from the icon's pictures: a restyle that gives the button a new
// picture each time misses the cache and adds entries until the cache's
// limit, one that gives it the picture it had for that look hits. Counted:
// the distinct icons the button showed over the restyles (two looks: 2 is
// the least), and the cache's use as Qt reports it (whole MiB).
// Run it through bench/run_isolated.sh (bench_restyle [cycles = 40]): the
// connect sweeps every process named like a core.
#include "bench_support.h"

#include "kavrivpn/window/collaborators.h"
#include "kavrivpn/window/vpn_client.h"

#define Q_TEST_QPIXMAPCACHE  // QPixmapCache::totalUsed(), exported by Qt Gui
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPixmapCache>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

const char* const kLink = "vless://bench-user-id@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01";
const kavri::Json kServer{{"name", "bench"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}};

class SilentPresenter final : public kavri::shell::DialogPresenter {
public:
    void present(DarkMessageBox&) override {
        std::fprintf(stderr, "a dialog came up: the run is broken\n");
        std::exit(1);
    }
};

// Lets the posted work run, as the event loop does after a press, and
// paints the whole window.
void settle(QWidget& window) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    window.repaint();
}

}  // namespace

int main(int argc, char** argv) {
    if (!kavri::bench::in_private_namespace()) return 2;
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 40;
    const kavri::bench::PrivateRunTree root(KAVRIVPN_CORE_STAGE "/xray", "memory");
    if (!root.ready()) return 2;
    // The pictures the client ships, beside it as installed.
    for (const char* picture : {"power.png", "logo.png"})
        QFile::copy(QStringLiteral(KAVRIVPN_STAGE "/") + QLatin1String(picture), QLatin1String(picture));

    QApplication app(argc, argv);
    VPNClient::Collaborators c = VPNClient::Collaborators::system_defaults();
    c.dialogs = std::make_shared<SilentPresenter>();
    c.update_timing.start_delay.reset();
    VPNClient window(std::move(c));
    window.session().set_subscription_link(kLink);
    window.apply_signed_in_layout(VPNClient::ConnectionTab);
    window.resize(1400, 800);
    window.show();
    window.catalogue().handle_servers_response(kavri::Json::array({kServer}));
    window.select_server(kServer);
    settle(window);
    auto* power = window.findChild<QPushButton*>(QStringLiteral("circular_power_button"));
    // As after a press with the pointer: the button has the focus and the
    // pointer rests on it (its icon is drawn in its active mode).
    window.activateWindow();
    power->setFocus(Qt::MouseFocusReason);
    power->setAttribute(Qt::WA_UnderMouse, true);

    std::set<qint64> icons;
    int restyles = 0;
    const auto cycle = [&] {
        power->click();
        settle(window);
        if (!window.connection().is_connected()) std::exit(1);
        icons.insert(power->icon().cacheKey());
        power->click();
        settle(window);
        if (window.connection().is_connected()) std::exit(1);
        icons.insert(power->icon().cacheKey());
        restyles += 2;
    };
    // Both looks drawn once before counting.
    cycle();
    const int before_kib = QPixmapCache::totalUsed();
    for (int i = 0; i < cycles; ++i) cycle();
    const int after_kib = QPixmapCache::totalUsed();
    if (!power->hasFocus()) std::fprintf(stderr, "the power button has no focus\n");
    std::printf("%d connect/disconnect cycles after the first: %zu distinct power icons over %d restyles; "
                "pixmap cache %d -> %d MiB (limit %d KiB)\n",
                cycles, icons.size(), restyles, before_kib, after_kib, QPixmapCache::cacheLimit());
    window.cleanup();
    return 0;
}
