// The guard's own side on Linux: waits for end-of-file on its channel, then
// ends the core and hands the proxy, with the settings it replaced, to
// kavrivpn-proxy-off. Built without the
// settings library, so the waiting guard stays small.
#include "platform/linux/guard_channel.h"
#include "platform/proxy_guard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kavri::platform {

int run_proxy_guard(int argc, char** /*argv*/) {
    if (argc != 1) return 2;
    // Whatever the client's own parent let it inherit is none of ours to
    // keep open for the client's lifetime.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    const int channel = 0;
    int core = -1;
    std::string proxy;
    std::string before;
    char buffer[kMaxMessage];
    for (;;) {
        msghdr msg{};
        iovec iov{buffer, sizeof buffer};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // End of file: the client is gone, however it ended. A failing read
        // can only mean the same: nobody else holds the other end.
        if (n <= 0) break;
        const std::string_view text(buffer, static_cast<size_t>(n));
        int passed = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
        }
        if (text == kRelease) return 0;
        if (text == kCore && passed >= 0) {
            if (core >= 0) ::close(core);
            core = passed;
        } else {
            if (passed >= 0) ::close(passed);
            if (text.substr(0, kProxyPrefix.size()) == kProxyPrefix) proxy = std::string(text.substr(kProxyPrefix.size()));
            if (text.substr(0, kBeforePrefix.size()) == kBeforePrefix)
                before = std::string(text.substr(kBeforePrefix.size()));
        }
    }

    // A core that already ended makes this fail with ESRCH and touches
    // nobody else: the pidfd names that one process only.
    if (core >= 0) ::syscall(SYS_pidfd_send_signal, core, SIGKILL, nullptr, 0);
    if (proxy.empty()) return 0;

    // The settings library is big; only the program that switches the proxy
    // off loads it, so the guard stays small for the client's whole life.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + kProxyOffProgram;
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(proxy.c_str()),
                    before.empty() ? nullptr : const_cast<char*>(before.c_str()), nullptr};
    ::execv(program.c_str(), args);
    const char failed[] = "kavrivpn-guard: can't start the proxy switch-off\n";
    (void)!::write(2, failed, sizeof failed - 1);
    return 1;
}

}  // namespace kavri::platform
