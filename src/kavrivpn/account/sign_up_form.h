#pragma once
// The sign-up page (tab 0): e-mail, password and its repetition, the local
// checks before a request, the Google button and the link to sign-in. It
// sends nothing itself: a request leaves through sign_up_requested.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kavri::account {

class SignUpForm : public QWidget {
    Q_OBJECT
public:
    explicit SignUpForm(QWidget* parent = nullptr);

    // The text under the fields, shown ("" hides it).
    void show_error(const QString& text);
    // The three fields and the error emptied, as after sign-out.
    void clear();

signals:
    // Every field filled and both passwords equal; the values trimmed.
    void sign_up_requested(const QString& email, const QString& password);
    void google_sign_in_requested();
    void sign_in_requested();

private:
    void submit();

    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* repeated_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace kavri::account
