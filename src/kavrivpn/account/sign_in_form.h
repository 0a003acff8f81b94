#pragma once
// The sign-in page (tab 1): e-mail and password, the local checks before a
// request, the Google button and the links to password reset and sign-up.
// It sends nothing itself: a request leaves through sign_in_requested.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kavri::account {

class SignInForm : public QWidget {
    Q_OBJECT
public:
    explicit SignInForm(QWidget* parent = nullptr);

    // The text under the fields, shown ("" hides it).
    void show_error(const QString& text);
    // Both fields and the error emptied, as after sign-out.
    void clear();

signals:
    // Both fields filled; the values trimmed.
    void sign_in_requested(const QString& email, const QString& password);
    void google_sign_in_requested();
    void forgot_password_requested();
    void sign_up_requested();

private:
    void submit();

    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace kavri::account
