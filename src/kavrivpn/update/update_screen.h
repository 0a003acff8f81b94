#pragma once
// The update-required screen: a seventh tab "Обновление" that hides the
// six pages until the user skips it; it also offers the download page.

#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>

namespace kavri::account {
class AccountSession;
}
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

// Shows the page when the version check asks for it and answers the page's
// two buttons. The window puts the page in place of its tabs and takes it
// away again, and shows the dialogs; this part tells it when through its
// signals.
class UpdateScreen : public QObject {
    Q_OBJECT
public:
    // `session` and `url_opener` outlive the screen; `base_url` is the
    // service's, without a trailing "/".
    UpdateScreen(const account::AccountSession& session, std::shared_ptr<shell::UrlOpener> url_opener, QString base_url,
                 QString current_version, QObject* parent = nullptr);

    void show_update_required_interface(const QString& latest_version);
    // The skip of `page`; the page is deleted once the receivers of
    // page_done have run.
    void skip_update_and_continue(UpdatePage* page);
    void download_update();

    static const QString TAB_TITLE;

signals:
    // A new page to show under TAB_TITLE in place of every other tab.
    void page_ready(QWidget* page);
    // The page is skipped: it leaves the tabs; then one of the two below.
    void page_done(QWidget* page);
    // The layout that fits the sign-in state, with its first tab current.
    void continue_signed_in();
    void continue_as_guest();
    void info_raised(const QString& message);
    void error_raised(const QString& message);

private:
    const account::AccountSession& session_;
    std::shared_ptr<shell::UrlOpener> url_opener_;
    QString base_url_;
    QString current_version_;
};

}  // namespace kavri::update
