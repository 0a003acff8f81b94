// Switches the system proxy off for the guard once the client is gone, if,
// and only if, it still names the value given: kavrivpn-proxy-off <host:port>.
#include "platform/proxy_guard.h"

int main(int argc, char* argv[]) { return kavri::platform::run_proxy_off(argc, argv); }
