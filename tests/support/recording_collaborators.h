#pragma once
// Stand-ins for what a person answers: dialogs are recorded and closed at
// once, browser launches are recorded.

#include "kavrivpn/window/collaborators.h"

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
};

class RecordingDialogPresenter : public shell::DialogPresenter {
public:
    void present(DarkMessageBox& box) override;
    std::vector<ShownDialog> shown;
    // Runs while the dialog would be open (the point at which a person reads it).
    std::function<void(const ShownDialog&)> on_present;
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
