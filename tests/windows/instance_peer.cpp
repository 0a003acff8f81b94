// kavri_instance_peer show|quit: says to the client that serves this user's
// data folder what a second start would (show) or what an elevated start
// taking over says (quit), at the folder's meeting point, and prints the
// client's greeting. Exit status 0 once the line was said, 1 when no
// client answered.
#include "common/paths.h"
#include "platform/instance_meeting.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "show") != 0 && std::strcmp(argv[1], "quit") != 0)) {
        std::fprintf(stderr, "usage: kavri_instance_peer show|quit\n");
        return 2;
    }
    const std::string said = argv[1];
    const auto meeting = kavri::platform::meet(
        kavri::user_data_dir(), [&](const std::string&) { return said; }, std::chrono::seconds(30));
    if (meeting.outcome != kavri::platform::Meeting::Outcome::Answered) {
        std::fprintf(stderr, "no client answers: %s\n", meeting.problem.c_str());
        return 1;
    }
    std::printf("greeting: %s\n", meeting.greeting.c_str());
    return 0;
}
