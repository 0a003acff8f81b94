#pragma once
// What the window needs from the world outside its widgets, passed in at
// construction so that tests can give recording stand-ins for the parts a
// person would otherwise have to answer (dialogs, the browser).

#include "backend/engine_facilities.h"
#include "common/settings.h"
#include "kavrivpn/kit/dialog_presenter.h"
#include "kavrivpn/kit/url_opener.h"

#include <QRect>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kavri::google {
class WaitClock;
}

namespace kavri::shell {

struct Collaborators {
    std::shared_ptr<DialogPresenter> dialogs;
    std::shared_ptr<UrlOpener> url_opener;
    Settings settings;
    EngineFacilities engine;
    // Draws the offset of a simulated server ping, a whole number from low to
    // high inclusive; empty means uniformly at random.
    std::function<int(int low, int high)> ping_jitter;
    // Runs a task of the server catalogue once, delay_ms later (the pings
    // after a list, the choice after the pings); empty means a single-shot
    // timer.
    std::function<void(int delay_ms, std::function<void()> task)> catalogue_delay;
    // The version check: how long after construction it starts by itself
    // (none: only when asked) and how long its query waits for the service
    // to connect and for each piece of the reply.
    struct UpdateTiming {
        std::optional<std::chrono::milliseconds> start_delay = std::chrono::milliseconds(2000);
        std::chrono::milliseconds query_timeout = std::chrono::seconds(10);
    };
    UpdateTiming update_timing;
    // Whether the desktop shows a notification area now (stock GNOME has
    // none); asked at each close of the window.
    std::function<bool()> system_tray_available;
    // The clock of the Google sign-in's wait for its code; empty means the
    // system clock.
    std::shared_ptr<google::WaitClock> google_wait_clock;
    // Milliseconds on a clock that never goes back, from which the
    // connection counter catches up on the seconds it rested through while
    // hidden; empty means the system's monotonic clock.
    std::function<std::int64_t()> counter_clock;
    // The part of the screen the window first opens in (the primary screen
    // less its panels); empty, or an empty area, leaves the window's default
    // place as it is.
    std::function<QRect()> available_screen;

    // The real ones: modal dialogs, the desktop browser, the settings file
    // and environment, the OS facilities.
    static Collaborators system_defaults();
};

// The primary screen less its panels, as the desktop tells it.
QRect primary_screen_room();

}  // namespace kavri::shell
