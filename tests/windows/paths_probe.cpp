// Prints where the engine looks for the guard when started from its folder:
//   guard <path>    (or "guard " when none was found)
#include "backend/xray_backend.h"

#include <cstdio>

int main() {
    const auto facilities = kavri::EngineFacilities::system_defaults();
    std::printf("guard %s\n", facilities.guard_program.u8string().c_str());
    return 0;
}
