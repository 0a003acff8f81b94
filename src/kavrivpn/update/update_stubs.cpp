// Placeholder for the update check; replaced by its real implementation.
#include "kavrivpn/vpn_client.h"

QString VPNClient::read_current_version() { return QStringLiteral("1.0.0"); }
void VPNClient::check_for_updates() {}
