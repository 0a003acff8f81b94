#pragma once
// Pictures of every tab of the start-up window, as the screen shows them, so
// that two builds can be compared pixel for pixel (`compare -metric AE`):
// a change that should only make the start-up cheaper must leave every
// picture the same. Run on an X server of its own (QT_QPA_PLATFORM=xcb,
// DISPLAY=:N) with KAVRIVPN_BENCH_PICTURES=<folder>.

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include "kavrivpn/kit/styled_widgets.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace kavri::bench {

// Saves the window as first shown, then the window with each tab current:
// the tabs of the signed-out window first, then those of the signed-in one
// (the same pages, made visible the way signing in does), then a message
// box and the tray menu. Exits when done.
inline void save_tab_pictures(const QString& folder) {
    QWidget* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->findChild<QTabWidget*>(QStringLiteral("tabs"))) window = top;
    }
    if (window == nullptr) {
        std::printf("error=no_window\n");
        std::_Exit(1);
    }
    QDir().mkpath(folder);
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabs"));
    struct Step {
        QString name;
        int tab;
        bool signed_in;
    };
    auto steps = std::make_shared<std::vector<Step>>();
    steps->push_back({QStringLiteral("00-shown"), -1, false});
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->isTabVisible(i)) steps->push_back({QStringLiteral("guest-%1").arg(i), i, false});
    }
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) steps->push_back({QStringLiteral("signed-in-%1").arg(i), i, true});
    }
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [=](std::size_t at) {
        if (at == steps->size()) {
            // Text the tabs don't show: a message box and, where the desktop
            // has a notification area, the tray menu, drawn off screen.
            DarkMessageBox box(window);
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(QStringLiteral("Ошибка"));
            box.setText(QStringLiteral("Не удалось подключиться к серверу. Проверьте подключение к интернету."));
            box.setStandardButtons(QMessageBox::Ok);
            box.grab().save(folder + QStringLiteral("/message-box.png"));
            if (auto* menu = window->findChild<QMenu*>(QStringLiteral("tray_menu"))) {
                menu->ensurePolished();
                menu->adjustSize();
                menu->grab().save(folder + QStringLiteral("/tray-menu.png"));
            }
            std::printf("pictures=%zu\n", steps->size());
            std::fflush(stdout);
            std::_Exit(0);
        }
        const Step& step = (*steps)[at];
        if (step.signed_in && !(*steps)[at - 1].signed_in) {
            const std::vector<bool> guest = [&] {
                std::vector<bool> v;
                for (int i = 0; i < tabs->count(); ++i) v.push_back(tabs->isTabVisible(i));
                return v;
            }();
            for (int i = 0; i < tabs->count(); ++i) tabs->setTabVisible(i, !guest[static_cast<std::size_t>(i)]);
        }
        if (step.tab >= 0) tabs->setCurrentIndex(step.tab);
        // Time for the change to be painted and reach the X server.
        QTimer::singleShot(300, window, [=] {
            const QPixmap shot = window->screen()->grabWindow(window->winId());
            shot.save(folder + QLatin1Char('/') + step.name + QStringLiteral(".png"));
            (*next)(at + 1);
        });
    };
    (*next)(0);
}

}  // namespace kavri::bench
