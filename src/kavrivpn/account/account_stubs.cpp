// Placeholders for the Google sign-in; replaced by its real implementation.
#include "kavrivpn/vpn_client.h"

void VPNClient::init_google_auth() {}
void VPNClient::handle_google_auth_click() {}
void VPNClient::handle_google_signin_response(const kavri::Json&) {}
