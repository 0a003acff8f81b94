// The client's guard: started by the client when it switches the system
// proxy on; ends the core and switches the proxy back off if the client is
// killed before it could do so itself. No window, no analytics.
#include "platform/proxy_guard.h"

int main(int argc, char* argv[]) { return kavri::platform::run_proxy_guard(argc, argv); }
