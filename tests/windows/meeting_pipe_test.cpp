// The meeting point on Windows: a named pipe open to this user alone, and
// never joined when someone made a pipe of its name first.
#include "platform/instance_meeting.h"
#include "platform/platform_error.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavri::wintest::ScratchFolder;
using kavri::wintest::win_error;

namespace kavri::platform {
namespace {

// ConvertSidToStringSidW allocates the text itself, so it is copied into a std::wstring before
// LocalFree ends its life.
std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out(text);
    LocalFree(text);
    return out;
}

// The first GetTokenInformation call has no buffer and only reports the size needed; the second
// fills it. The SID that User.Sid points to lies in that same buffer, so sid_text has to copy it
// out before the buffer goes.
std::wstring own_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

TEST(MeetingPipe, IsOpenToThisUserAlone) {
    ScratchFolder folder;
    const auto server = MeetingServer::serve(folder.path(), "user", {});
    // READ_CONTROL is enough to read the pipe's security descriptor; no right to read or write
    // data is requested.
    HANDLE pipe = CreateFileW(meeting_point_of(folder.path()).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << win_error(GetLastError());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &descriptor);
    CloseHandle(pipe);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << win_error(rc);
    // A null list grants everyone access, while an empty one grants nobody, so null is ruled out
    // before AceCount is read.
    ASSERT_NE(dacl, nullptr) << "no access list: open to everyone";
    ASSERT_EQ(dacl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored inside the entry and begins at SidStart, so that field's address serves as
    // the SID pointer. One entry, of the allowing kind, naming this user, means no one else is let
    // in.
    EXPECT_EQ(sid_text(const_cast<DWORD*>(&allowed->SidStart)), own_sid());
    // dacl and ace point into this block, so it is freed once, after their last use.
    LocalFree(descriptor);
}

TEST(MeetingPipe, APipeOfItsNameMadeFirstIsNeverJoined) {
    ScratchFolder folder;
    const std::wstring name = meeting_point_of(folder.path()).wstring();
    EXPECT_EQ(name.rfind(L"\\\\.\\pipe\\kavrivpn-", 0), 0u) << win::narrow(name);
    // Four instances are allowed, so the name isn't already full when serve() comes to it. This
    // end never writes anything, which leaves meet() without a greeting.
    HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 512, 512, 0,
                                       nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << win_error(GetLastError());
    EXPECT_THROW(MeetingServer::serve(folder.path(), "user", {}), PlatformError);
    // And a start that reaches it hears no greeting: no answer.
    const Meeting m = meet(folder.path(), [](const std::string&) { return std::string("show"); },
                           std::chrono::milliseconds(500));
    EXPECT_NE(m.outcome, Meeting::Outcome::Answered);
    CloseHandle(squatter);
}

}  // namespace
}  // namespace kavri::platform
