// The first process of a private PID namespace for tests of the real client:
//   ns_init <program> [args...]
// Starts the program, then reaps every process of the namespace (orphans
// come to it: the client's guard, its core) and exits only when none is
// left, with the program's own status (128 + signal when it was killed).
// So its end means: nothing the client started is still running.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        std::perror("ns_init: exec");
        ::_exit(127);
    }
    int result = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nobody left
        }
        if (ended == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}
