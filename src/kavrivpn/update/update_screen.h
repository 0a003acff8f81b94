#pragma once
// The update-required screen: a seventh tab "Обновление" that hides the
// six pages until the user skips it; it also offers the download page.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QTabWidget;

namespace kavri::shell {
class UrlOpener;
}

namespace kavri::update {

// The page itself: logo, title, message and the two buttons.
class UpdatePage : public QWidget {
    Q_OBJECT
public:
    UpdatePage(const QString& current_version, const QString& latest_version, QWidget* parent = nullptr);

    // The longest version the page shows whole; a longer one is cut and ends in "…".
    static constexpr int MAX_SHOWN_VERSION = 32;

signals:
    void download_clicked();
    void skip_clicked();
};

class UpdateScreen : public QObject {
    Q_OBJECT
public:
    // What the screen needs from the window it sits in.
    struct Host {
        QTabWidget* tabs = nullptr;
        std::function<bool()> is_logged_in;
        // Apply the layout that fits the sign-in state, with its first tab current.
        std::function<void()> show_signed_in_layout;
        std::function<void()> show_guest_layout;
        std::function<void(const QString&)> show_info_message;
        std::function<void(const QString&)> show_error_message;
        std::shared_ptr<shell::UrlOpener> url_opener;
        QString base_url;
        QString current_version;
    };

    explicit UpdateScreen(Host host, QObject* parent = nullptr);

    void show_update_required_interface(const QString& latest_version);
    void skip_update_and_continue();
    void download_update();

    static const QString TAB_TITLE;

private:
    Host host_;
};

}  // namespace kavri::update
