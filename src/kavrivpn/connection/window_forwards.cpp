// The window's named connection operations, as the tray, the shutdown and
// the catalogue call them; the connection controller does the work.
#include "kavrivpn/vpn_client.h"

#include "backend/xray_backend.h"
#include "kavrivpn/connection/connection_controller.h"

void VPNClient::kill_existing_xray_processes() { backend->kill_existing_xray_processes(); }
void VPNClient::toggle_connection() { connection_->toggle_connection(); }
void VPNClient::start_vpn() { connection_->start_vpn(); }
void VPNClient::stop_vpn() { connection_->stop_vpn(); }
void VPNClient::select_server(const kavri::Json& server) { connection_->select_server(server); }
