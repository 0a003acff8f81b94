// The two guest tabs: the sign-in form (tab 1) and the sign-up form (tab 0),
// their local validation and the requests they send.

#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "kavrivpn/account/api_manager.h"
#include "kavrivpn/account/form_styles.h"
#include "kavrivpn/shell/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;
namespace styles = kavri::account;

namespace {

// Hands the parts of one card from build_form_card to the tab builders. Labels and inputs go into
// form_layout, while buttons, link rows and the separator go into card_layout underneath. The
// struct owns nothing: page is the root of the Qt parent tree, and deleting it deletes the rest.
struct FormCard {
    QWidget* page = nullptr;
    QWidget* card = nullptr;
    QVBoxLayout* card_layout = nullptr;
    QVBoxLayout* form_layout = nullptr;
};

// Page > GlassPanel > fixed-width card > title and form block.
FormCard build_form_card(const QString& page_name, const QString& title_text) {
    FormCard f;
    // Created without a parent, so whoever receives the page from a tab builder has to place it in
    // a parent or delete it.
    f.page = new QWidget();
    f.page->setObjectName(page_name);
    auto* page_layout = new QVBoxLayout(f.page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);

    auto* container = new GlassPanel(f.page);
    auto* container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(0, 60, 0, 0);
    container_layout->setSpacing(0);
    container_layout->setAlignment(Qt::AlignTop);
    page_layout->addWidget(container);

    f.card = new QWidget(container);
    // Object names are derived from the page's name, so "login_tab" yields "login_tab_card" and
    // "login_tab_title". Renaming a page renames these as well, which matters to anything that
    // finds widgets by name.
    f.card->setObjectName(page_name + QStringLiteral("_card"));
    // With the side margins of 40 set below, the card's layout has 500 - 80 = 420 pixels for its
    // contents.
    f.card->setFixedWidth(500);
    // Makes the widget paint the background that its style sheet gives it.
    f.card->setAttribute(Qt::WA_StyledBackground, true);
    f.card->setStyleSheet(styles::form_card_style());
    f.card_layout = new QVBoxLayout(f.card);
    f.card_layout->setContentsMargins(40, 50, 40, 40);
    f.card_layout->setSpacing(25);
    // Aligned instead of filling its cell, the card keeps the height its contents ask for and
    // stays below the panel's top margin when the window grows.
    container_layout->addWidget(f.card, 0, Qt::AlignHCenter | Qt::AlignTop);

    auto* title = new QLabel(title_text, f.card);
    title->setObjectName(page_name + QStringLiteral("_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(styles::form_title_style());
    f.card_layout->addWidget(title);

    // The fields get a widget of their own so that they can sit 10 pixels apart while the larger
    // blocks of the card keep their spacing of 25.
    auto* form = new QWidget(f.card);
    f.form_layout = new QVBoxLayout(form);
    f.form_layout->setContentsMargins(0, 0, 0, 0);
    f.form_layout->setSpacing(10);
    f.card_layout->addWidget(form);
    return f;
}

// The label starts without a parent; addWidget gives it to the widget on which the layout is
// installed. The helpers below rely on the same rule, so they have to be passed a layout that
// already belongs to a widget.
QLabel* add_field_label(QVBoxLayout* form, const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(styles::form_field_label_style());
    form->addWidget(label);
    return label;
}

QLineEdit* add_input(QVBoxLayout* form, const QString& name, const QString& placeholder, bool password) {
    auto* input = new QLineEdit();
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    // The echo mode changes only what is drawn. text() still returns the typed characters, which
    // is what the handlers read.
    if (password) input->setEchoMode(QLineEdit::Password);
    input->setStyleSheet(styles::form_input_style(password));
    form->addWidget(input);
    return input;
}

// Starts hidden and takes no room in the form until a handler sets a text and shows it. Word wrap
// lets a long exception message fit the fixed card width.
QLabel* add_error_label(QVBoxLayout* form, const QString& name) {
    auto* label = new QLabel();
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(styles::form_error_label_style());
    label->hide();
    form->addWidget(label);
    return label;
}

// Takes the style as an argument because one card holds buttons of different looks. The click is
// left to the caller, who connects the returned button.
QPushButton* add_button(QVBoxLayout* layout, const QString& name, const QString& text, const QString& style) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setStyleSheet(style);
    layout->addWidget(button);
    return button;
}

// A grey prompt followed by a flat link button, centred in the card.
QPushButton* add_link_row(QVBoxLayout* card_layout, const QString& prompt, const QString& link_name,
                          const QString& link_text, const QString& link_style) {
    auto* row = new QWidget();
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(prompt, row);
    label->setStyleSheet(styles::form_link_label_style());
    row_layout->addWidget(label);
    auto* link = new QPushButton(link_text, row);
    link->setObjectName(link_name);
    link->setFlat(true);
    link->setStyleSheet(link_style);
    row_layout->addWidget(link);
    // Takes up any spare width at the right end, so the prompt and the link stay next to each
    // other.
    row_layout->addStretch();
    card_layout->addWidget(row, 0, Qt::AlignHCenter);
    // Only the link is returned, since the caller has to connect it and nothing changes the prompt
    // later.
    return link;
}

void add_separator(QVBoxLayout* card_layout) {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    // Held at one pixel so that the layout cannot stretch the line.
    line->setFixedHeight(1);
    line->setStyleSheet(styles::form_separator_style());
    card_layout->addWidget(line);
}

Json to_json_list(const QStringList& items) {
    // Created as an array from the start, so that an empty list would still be written as [] and
    // not as null.
    Json list = Json::array();
    for (const auto& s : items) list.push_back(s.toStdString());
    return list;
}

}  // namespace

// Builds the page from top to bottom in the order of the calls and stores the inputs and the error
// label in members. handle_login reads those members without a null check, so this has to run
// before a login can be handled.
QWidget* VPNClient::create_login_tab() {
    FormCard f = build_form_card(QStringLiteral("login_tab"), QStringLiteral("Вход в аккаунт"));

    add_field_label(f.form_layout, QStringLiteral("Email"));
    login_email_input = add_input(f.form_layout, QStringLiteral("login_email_input"), QStringLiteral("Введите ваш email"), false);
    add_field_label(f.form_layout, QStringLiteral("Пароль"));
    login_password_input =
        add_input(f.form_layout, QStringLiteral("login_password_input"), QStringLiteral("Введите ваш пароль"), true);
    login_error_label = add_error_label(f.form_layout, QStringLiteral("login_error_label"));

    auto* login = add_button(f.card_layout, QStringLiteral("login_button"), QStringLiteral("Войти"),
                             styles::form_submit_button_style());
    // Passing this as the context ends the connection when the window is destroyed. The lambda
    // also drops the bool that clicked carries.
    connect(login, &QPushButton::clicked, this, [this] { handle_login(); });
    auto* google = add_button(f.card_layout, QStringLiteral("login_google_button"), QStringLiteral("Войти через Google"),
                              styles::form_google_button_style());
    // The same handler serves the Google button of the sign-up tab, so a change to it affects both
    // forms.
    connect(google, &QPushButton::clicked, this, [this] { handle_google_auth_click(); });

    auto* forgot = add_link_row(f.card_layout, QStringLiteral("Забыли пароль?"), QStringLiteral("forgot_password_button"),
                                QStringLiteral("Восстановить"), styles::form_forgot_link_style());
    connect(forgot, &QPushButton::clicked, this, [this] { handle_forgot_password(); });
    add_separator(f.card_layout);
    auto* to_signup = add_link_row(f.card_layout, QStringLiteral("Нет аккаунта?"), QStringLiteral("switch_to_signup_button"),
                                   QStringLiteral("Зарегистрироваться"), styles::form_switch_link_style());
    connect(to_signup, &QPushButton::clicked, this, [this] { handle_switch_to_signup(); });
    return f.page;
}

// Follows the layout of the login tab with a second password field. Its members are the ones
// handle_signup reads, so the same order applies: build first, handle clicks afterwards.
QWidget* VPNClient::create_signup_tab() {
    FormCard f = build_form_card(QStringLiteral("signup_tab"), QStringLiteral("Регистрация"));

    add_field_label(f.form_layout, QStringLiteral("Email"));
    signup_email_input =
        add_input(f.form_layout, QStringLiteral("signup_email_input"), QStringLiteral("Введите ваш email"), false);
    add_field_label(f.form_layout, QStringLiteral("Пароль"));
    signup_password_input =
        add_input(f.form_layout, QStringLiteral("signup_password_input"), QStringLiteral("Введите ваш пароль"), true);
    add_field_label(f.form_layout, QStringLiteral("Повторите пароль"));
    // The repeated password is only compared locally in handle_signup; it is not passed on to
    // api_signup.
    signup_password_repeat_input = add_input(f.form_layout, QStringLiteral("signup_password_repeat_input"),
                                             QStringLiteral("Повторите ваш пароль"), true);
    signup_error_label = add_error_label(f.form_layout, QStringLiteral("signup_error_label"));

    auto* signup = add_button(f.card_layout, QStringLiteral("signup_button"), QStringLiteral("Зарегистрироваться"),
                              styles::form_submit_button_style());
    connect(signup, &QPushButton::clicked, this, [this] { handle_signup(); });
    auto* google = add_button(f.card_layout, QStringLiteral("signup_google_button"),
                              QStringLiteral("Зарегистрироваться через Google"), styles::form_google_button_style());
    connect(google, &QPushButton::clicked, this, [this] { handle_google_auth_click(); });

    add_separator(f.card_layout);
    auto* to_login = add_link_row(f.card_layout, QStringLiteral("Уже есть аккаунт?"), QStringLiteral("switch_to_login_button"),
                                  QStringLiteral("Войти"), styles::form_switch_link_style());
    connect(to_login, &QPushButton::clicked, this, [this] { handle_switch_to_login(); });
    return f.page;
}

// Checks the form locally and sends a request only when both fields are filled. The click is
// recorded before the checks, so attempts that fail them are counted too.
void VPNClient::handle_login() {
    record_event("login_button_clicked");
    try {
        const QString email = login_email_input->text().trimmed();
        // The password is trimmed as well, so a field of spaces counts as empty. handle_signup
        // trims in the same way, and the two have to agree: otherwise a password typed with outer
        // spaces at sign-up would differ from the one sent at login.
        const QString password = login_password_input->text().trimmed();
        // Removes the message of the previous attempt first, so a valid retry does not leave an
        // old error on screen.
        login_error_label->clear();
        login_error_label->hide();

        // All problems are gathered before anything is shown: two empty fields give two lines in
        // the label, so the user can correct both at once.
        QStringList errors;
        if (email.isEmpty()) errors << QStringLiteral("Пожалуйста, введите email");
        if (password.isEmpty()) errors << QStringLiteral("Пожалуйста, введите пароль");
        if (!errors.isEmpty()) {
            login_error_label->setText(errors.join(QLatin1Char('\n')));
            login_error_label->show();
            // The event carries the messages that were shown, not what was typed.
            record_event("login_validation_failed", {{"errors", to_json_list(errors)}});
            return;
        }
        write_line("Login attempt: " + email.toStdString());
        // api_login handles its own std::exception, so the catch below serves the steps before
        // this call.
        api_login(email, password);
    } catch (const std::exception& e) {
        write_line(std::string("Error in handle_login: ") + e.what());
        record_failure(e);
        login_error_label->setText(QStringLiteral("Ошибка входа: ") + QString::fromStdString(e.what()));
        login_error_label->show();
    }
}

// Works like handle_login, with a third field and a comparison. The request goes out only when the
// error list is empty, which means that all three fields are filled and the passwords are equal.
void VPNClient::handle_signup() {
    record_event("signup_button_clicked");
    try {
        const QString email = signup_email_input->text().trimmed();
        const QString password = signup_password_input->text().trimmed();
        const QString repeated = signup_password_repeat_input->text().trimmed();
        signup_error_label->clear();
        signup_error_label->hide();

        QStringList errors;
        if (email.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, введите email");
        if (password.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, введите пароль");
        if (repeated.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, повторите пароль");
        // Independent of the checks for empty fields. A password "abc" with an empty repeat gives
        // two messages, the missing repeat and the mismatch, while two empty password fields are
        // equal and give only the messages about being empty.
        if (password != repeated) errors << QStringLiteral("❌ Пароли не совпадают");
        if (!errors.isEmpty()) {
            signup_error_label->setText(errors.join(QLatin1Char('\n')));
            signup_error_label->show();
            record_event("signup_validation_failed", {{"errors", to_json_list(errors)}});
            return;
        }
        write_line("Signup attempt: " + email.toStdString());
        api_signup(email, password);
    } catch (const std::exception& e) {
        write_line(std::string("Error in handle_signup: ") + e.what());
        record_failure(e);
        signup_error_label->setText(QStringLiteral("❌ Ошибка регистрации: ") + QString::fromStdString(e.what()));
        signup_error_label->show();
    }
}

// Sends the credentials and returns without a result, so the caller learns nothing here about
// success. A std::exception is written to the log and recorded, and it does not travel up to
// handle_login.
void VPNClient::api_login(const QString& email, const QString& password) {
    try {
        // Comes before anything is logged or sent, so that masking knows the password by the time
        // a line or an error text could contain it.
        kavri::register_secret(password.toStdString());
        Json body = Json::object();
        body["email"] = email.toStdString();
        body["password"] = password.toStdString();
        write_line("Attempting login for: " + email.toStdString());
        // The event names the account only; the password stays in the request body.
        record_event("api_login_request", {{"email", email.toStdString()}});
        // route_for_url looks for "app/login" inside a URL to choose the login handler, so a new
        // path here needs a matching change in the route table.
        api_manager->make_request(QStringLiteral("app/login/"), QStringLiteral("POST"), body);
    } catch (const std::exception& e) {
        write_line(std::string("Error in api_login: ") + e.what());
        record_failure(e);
    }
}

// The sign-up counterpart of api_login, with the same order: register the password, build the
// body, record the event, then send. Errors end here too and do not reach handle_signup.
void VPNClient::api_signup(const QString& email, const QString& password) {
    try {
        kavri::register_secret(password.toStdString());
        Json body = Json::object();
        body["email"] = email.toStdString();
        body["password"] = password.toStdString();
        record_event("api_signup_request", {{"email", email.toStdString()}});
        // The text "app/signup" is what the route table matches for sign-up replies, so the two
        // have to change together.
        api_manager->make_request(QStringLiteral("app/signup/"), QStringLiteral("POST"), body);
    } catch (const std::exception& e) {
        write_line(std::string("Error in api_signup: ") + e.what());
        record_failure(e);
    }
}

void VPNClient::handle_forgot_password() {
    // Leaves the reset to a web page handed to the URL opener and sends no API request. The path
    // brings its own leading slash, so base_url is joined without adding one.
    collaborators().url_opener->open(QUrl(api_manager->base_url + QStringLiteral("/password-reset/")));
}

void VPNClient::handle_switch_to_signup() {
    record_event("switch_to_signup_clicked");
    // This handler only changes the page; it copies nothing between the forms and clears neither
    // of them.
    tabs->setCurrentIndex(SignupTab);
}

void VPNClient::handle_switch_to_login() {
    record_event("switch_to_login_clicked");
    // Uses the named index, not a number, because the login form is the second tab although it is
    // the one for returning users.
    tabs->setCurrentIndex(LoginTab);
}
