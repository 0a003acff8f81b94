// Placeholder for tray residence and shutdown; replaced by its real
// implementation.
#include "kavrivpn/vpn_client.h"

void VPNClient::setup_cleanup() {}
void VPNClient::setup_tray_icon() {}
void VPNClient::setup_close_protection() {}
void VPNClient::cleanup() {}
