#pragma once
// Stand-ins for what a person answers: dialogs are recorded and closed at
// once, browser launches are recorded.

#include "kavrivpn/kit/dialog_presenter.h"
#include "kavrivpn/kit/url_opener.h"

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace kavri::testing {

struct ShownDialog {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString class_name;
    // Every label of the dialog that carries text shows it as plain text.
    bool plain = false;
    // The dialog as drawn, when the presenter was asked to draw it.
    QImage picture;
    // Links the dialog opened while the presenter clicked across its text.
    std::vector<QUrl> links_opened;
};

class RecordingDialogPresenter : public shell::DialogPresenter {
public:
    void present(DarkMessageBox& box) override;
    std::vector<ShownDialog> shown;
    // Runs while the dialog would be open (the point at which a person reads it).
    std::function<void(const ShownDialog&)> on_present;
    // Shows each dialog for a moment, draws it and clicks across its text as
    // a person might, catching every link it opens by itself (QMessageBox
    // opens the links of its text without asking anyone).
    bool show_and_click = false;
};

class RecordingUrlOpener : public shell::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return result;
    }
    std::vector<QUrl> opened;
    bool result = true;
};

}  // namespace kavri::testing
