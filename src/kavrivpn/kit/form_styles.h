#pragma once
// Style sheets of the sign-in and sign-up cards, on top of the window's.

#include <QString>

namespace kavri::account {

QString form_card_style();
QString form_title_style();
QString form_field_label_style();
// The e-mail fields keep a 2px border with focus; password fields 1px.
QString form_input_style(bool password_field);
QString form_error_label_style();
QString form_submit_button_style();
QString form_google_button_style();
QString form_link_label_style();
QString form_forgot_link_style();
QString form_switch_link_style();
QString form_separator_style();

}  // namespace kavri::account
