// The contract suites' fixture on Windows (run under Wine).
// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>

#include "contract_fixture.h"

#include "win_test_support.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <sstream>

namespace kavri::contract {

using kavri::wintest::PrivateUserHive;
using kavri::wintest::win_error;

bool under_wine() { return kavri::wintest::running_under_wine(); }

std::string program_name(const std::string& stem) { return stem + ".exe"; }

// ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when its folder is missing too.
bool says_program_missing(const std::string& error) {
    // The match takes in both parentheses, so a longer code such as "(code 20)" or "(code 32)"
    // isn't mistaken for 2 or 3.
    return error.find("(code 2)") != std::string::npos || error.find("(code 3)") != std::string::npos;
}

long own_pid() { return static_cast<long>(GetCurrentProcessId()); }

// Process ids are multiples of 4: this one is never handed out.
long unused_pid() { return 0x7ffffffd; }

// Just the last path component, extension included: a program at C:\t\guard.exe is expected under
// the single name "guard.exe".
std::vector<std::string> listed_names(const std::filesystem::path& program) { return {program.filename().u8string()}; }

// A handle to an ended process keeps nothing running; there is no zombie.
bool leaves_nothing_behind(long) { return true; }

namespace {

// The current user's SID as text ("S-1-5-21-...").
std::string current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // This first call has no buffer and is expected to fail: it only puts the needed size into
    // `size` for the real call below.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    LPSTR text = nullptr;
    // The SID is a pointer into `buffer`, so the buffer has to live until the text is made. Text
    // that can't be made stays null and becomes an empty string, which expect_owner_only refuses.
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::string sid = text ? text : "";
    LocalFree(text);
    return sid;
}

// One entry copied out of the security descriptor, so that it stays valid after the descriptor is
// freed. `type` is the raw ACE type; `mask` is 0 for entries whose layout isn't read.
struct AccessEntry {
    std::string sid;
    BYTE type;
    ACCESS_MASK mask;
};

// The file's access list as stored, entry by entry; `protected_list` tells
// whether it is shielded from the folder's inheritable entries.
std::vector<AccessEntry> access_list(const std::filesystem::path& path, bool& has_list, bool& protected_list) {
    // `dacl` will point into the block that `sd` owns: only `sd` is freed, and only after the loop
    // has copied the entries.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<AccessEntry> entries;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           &dacl, nullptr, &sd);
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << win_error(rc);
    // A null list and an empty one are opposites: null lets everyone in, empty lets nobody in.
    // Both return no entries, so the caller needs this flag to tell them apart.
    has_list = dacl != nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (sd) GetSecurityDescriptorControl(sd, &control, &revision);
    protected_list = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        // Allowed and denied entries share one layout (header, mask, SID), which is what makes the
        // single cast below valid for both. Other types may place their SID elsewhere.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
            entries.push_back({"(other ace type)", header->AceType, 0});
            continue;
        }
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        LPSTR text = nullptr;
        // The SID is stored inline at the end of the entry; SidStart is its first part, so its
        // address is the address of the SID.
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&ace->SidStart), &text);
        // A SID that can't be turned into text is kept as "?". As an allowed entry it then matches
        // neither the user nor the system account, and expect_owner_only fails on it.
        entries.push_back({text ? text : "?", header->AceType, ace->Mask});
        LocalFree(text);
    }
    if (sd) LocalFree(sd);
    return entries;
}

}  // namespace

// The ASSERT lines leave only this function: the calling test goes on, with the failure recorded.
void expect_owner_only(const std::filesystem::path& file) {
    bool has_list = false, protected_list = false;
    const auto entries = access_list(file, has_list, protected_list);
    // No access list at all would grant everyone everything.
    ASSERT_TRUE(has_list);
    // Wine keeps no access list of its own for a file: it shows one made from
    // the Unix mode, always with the system account and never protected.
    if (!under_wine()) {
        EXPECT_TRUE(protected_list) << "the folder's entries would be inherited";
    }
    const std::string me = current_user_sid();
    ASSERT_FALSE(me.empty());
    bool mine = false;
    for (const auto& e : entries) {
        // A denied entry can only take access away, so it can't break the owner-only rule.
        if (e.type != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (e.sid == me) {
            mine = (e.mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) == (FILE_GENERIC_READ | FILE_GENERIC_WRITE) ||
                   (e.mask & (GENERIC_ALL | FILE_ALL_ACCESS)) != 0;
            continue;
        }
        // S-1-5-18 is the local system account. It is excused under Wine only; on real Windows an
        // entry granting it access fails the test like that of any other stranger.
        const bool wine_system_entry = under_wine() && e.sid == "S-1-5-18";
        EXPECT_TRUE(wine_system_entry) << "access granted to " << e.sid;
    }
    EXPECT_TRUE(mine) << "the owner can't read and write it";
}

// ERROR_PATH_NOT_FOUND.
bool says_folder_missing(const std::string& error) { return error.find("error 3") != std::string::npos; }

namespace {

// There is no matching WSACleanup: once started, Winsock stays up until the process ends, so
// sockets held by static or late objects can still be closed.
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

// The function-local static runs the constructor on the first call only. It has to be called
// before the first socket call of a function, as HeldPort and plain_bind_succeeds do.
void winsock_ready() { static Winsock ready; }

}  // namespace

// The address comes from the caller but the port stays 0, so the system picks a free one and
// getsockname then tells which. Tests thus need no fixed port that might be in use.
HeldPort::HeldPort(const char* address, bool listening) {
    winsock_ready();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    socket_ = static_cast<long long>(s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ": " << WSAGetLastError();
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Without listen the port is taken but connections to it are refused; with it they are
    // completed by the system and wait in the backlog, as nothing here accepts them.
    if (listening) {
        EXPECT_EQ(listen(s, 8), 0);
    }
}

HeldPort::~HeldPort() { release(); }

// May be called early by a test and again by the destructor: the -1 set at the end makes the
// second call do nothing, so a handle value that was reused meanwhile isn't closed by mistake.
void HeldPort::release() {
    // Both checks are needed because SOCKET is unsigned and pointer-sized. INVALID_SOCKET widened
    // to long long is -1 in a 64-bit build but 4294967295 in a 32-bit one, while a released port
    // is -1 in both.
    if (socket_ != static_cast<long long>(INVALID_SOCKET) && socket_ != -1) closesocket(static_cast<SOCKET>(socket_));
    socket_ = -1;
}

// Sets no socket option before bind, so the answer is what an ordinary program would get on that
// port. The socket is closed before returning, so the port isn't kept.
bool plain_bind_succeeds(int port) {
    winsock_ready();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return bound;
}

namespace {

// Relative to a root key, so the same path serves the private hive and the real HKEY_CURRENT_USER.
const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Stands for a setting the user made: it is written to ProxyOverride and must later be read back
// character for character.
const wchar_t* const kBypass = L"<local>;*.intranet.example";

struct RegValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// A missing key and a missing value both come back as `present == false` without failing the test;
// callers decide whether that is an error.
RegValue read_value(HKEY root, const wchar_t* name) {
    RegValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return v;
    DWORD size = 0;
    // Asked without a buffer first, to learn the size. The second call reads the data and may
    // report a smaller size, so the buffer is cut to it afterwards; `present` depends on that
    // second call.
    if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.bytes.resize(size);
        v.present = RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size) == ERROR_SUCCESS;
        v.bytes.resize(size);
    }
    RegCloseKey(key);
    return v;
}

// A REG_DWORD as its number; fails the test on any other type or size.
DWORD dword_of(const RegValue& v) {
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.bytes.size(), sizeof(DWORD));
    // Stays in place when the size is wrong, so the result equals neither 0 nor 1 and can't pass
    // for a valid on or off state.
    DWORD d = 0xdeadbeef;
    if (v.bytes.size() == sizeof d) std::memcpy(&d, v.bytes.data(), sizeof d);
    return d;
}

// A REG_SZ as its text; its stored size must include exactly one terminating null.
std::wstring text_of(const RegValue& v) {
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    const size_t chars = v.bytes.size() / sizeof(wchar_t);
    std::wstring s(reinterpret_cast<const wchar_t*>(v.bytes.data()), chars);
    EXPECT_TRUE(!s.empty() && s.back() == L'\0') << "not null-terminated";
    if (!s.empty() && s.back() == L'\0') s.pop_back();
    EXPECT_EQ(s.find(L'\0'), std::wstring::npos) << "embedded null";
    return s;
}

// Opens the key if it exists and creates it otherwise, so the setters work even after missing()
// removed it. The caller closes the returned handle.
HKEY create_key(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << win_error(static_cast<DWORD>(rc));
    return key;
}

void set_dword(HKEY root, const wchar_t* name, DWORD value) {
    HKEY key = create_key(root, kInternetSettings);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void set_text(HKEY root, const wchar_t* name, const std::wstring& value) {
    HKEY key = create_key(root, kInternetSettings);
    // The size counts bytes and includes the terminating null, as text_of demands on reading: "ab"
    // is written as (2 + 1) * 2 = 6 bytes.
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Goes through a path to get UTF-8, independent of the system's code page.
std::string narrow(const std::wstring& text) { return std::filesystem::path(text).u8string(); }

// The user's Internet settings key under `root`: a private HKEY_CURRENT_USER
// of this process, or the real one (HKEY_CURRENT_USER itself).
class RegistryStore final : public ProxyStore {
public:
    explicit RegistryStore(bool private_hive) : settings_(platform::system_internet_settings()) {
        if (private_hive) {
            hive_ = std::make_unique<PrivateUserHive>();
            root_ = hive_->root();
        }
        // Makes sure the key exists before a test starts; only its existence matters, so the
        // handle is closed at once.
        RegCloseKey(create_key(root_, kInternetSettings));
    }

    platform::InternetSettings& settings() override { return *settings_; }
    std::shared_ptr<platform::InternetSettings> missing() override {
        // Without a private hive the root is the real user's key. The test fails instead of
        // deleting it, and still gets a usable object back.
        if (!hive_) {
            ADD_FAILURE() << "the real user's key is never removed";
            return settings_;
        }
        // RegDeleteKeyW refuses a key that has subkeys, so the tree goes first. Neither result is
        // checked here; expect_missing_failure looks whether the key is really absent.
        RegDeleteTreeW(root_, kInternetSettings);
        RegDeleteKeyW(root_, kInternetSettings);
        return platform::system_internet_settings();
    }
    // The error must name the call that failed and carry the code for a missing key. The key must
    // also still be absent afterwards: a failed change may not leave an empty key behind.
    void expect_missing_failure(const std::string& error) override {
        EXPECT_NE(error.find("RegOpenKeyExW"), std::string::npos) << error;
        EXPECT_NE(error.find("(code 2)"), std::string::npos) << error;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root_, kInternetSettings, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
            << "the key was created";
    }

    void set(bool enabled, const std::string& host, int port) override {
        set_dword(root_, L"ProxyEnable", enabled ? 1 : 0);
        set_text(root_, L"ProxyServer", std::filesystem::u8path(host + ":" + std::to_string(port)).wstring());
    }
    // A missing value counts as off, while one of the wrong type or size fails the test in
    // dword_of.
    bool enabled() override {
        const RegValue v = read_value(root_, L"ProxyEnable");
        return v.present && dword_of(v) == 1;
    }
    std::string server() override {
        const RegValue v = read_value(root_, L"ProxyServer");
        return v.present ? narrow(text_of(v)) : std::string();
    }
    // A plain address followed by one for https only: a form that set() with an ordinary host
    // can't produce.
    void set_mixed_servers() override { set_text(root_, L"ProxyServer", L"127.0.0.1:65000;https=127.0.0.9:443"); }
    // Stricter than enabled() and server(): a missing value fails the test here instead of reading
    // as off or empty.
    void expect_switched_on_form(const std::string& host, int port) override {
        EXPECT_EQ(dword_of(read_value(root_, L"ProxyEnable")), 1u);
        EXPECT_EQ(narrow(text_of(read_value(root_, L"ProxyServer"))), host + ":" + std::to_string(port));
    }
    void set_user_value() override { set_text(root_, L"ProxyOverride", kBypass); }
    bool user_value_kept() override {
        const RegValue v = read_value(root_, L"ProxyOverride");
        return v.present && text_of(v) == kBypass;
    }

private:
    // Declared before the settings object and so destroyed after it: the private hive is still
    // there while `settings_` goes away.
    std::unique_ptr<PrivateUserHive> hive_;
    HKEY root_ = HKEY_CURRENT_USER;
    std::shared_ptr<platform::InternetSettings> settings_;
};

}  // namespace

std::unique_ptr<ProxyStore> ProxyStore::private_to_test() { return std::make_unique<RegistryStore>(true); }
// Uses the real key because a private hive holds for this process only, and a child would not see
// what was set in it.
std::unique_ptr<ProxyStore> ProxyStore::shared_with_children() { return std::make_unique<RegistryStore>(false); }

std::filesystem::path guard_program() { return kavri::wintest::own_folder() / L"kavrivpn-guard.exe"; }

namespace {

// The client started outside any job of ours (ChildProcess would put it in
// one), so that only its own job holds its core; its standard input and
// output on pipes of ours.
class WindowsGuardedClient final : public GuardedClient {
public:
    // Creates the pipes, starts the client and then blocks until it reports its guard and core.
    // Each early return has already failed the test and leaves `client_` null, which the
    // destructor accepts.
    WindowsGuardedClient(const std::string& server, bool core_outlives) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&in_read, &in_write, &inheritable, 0)) {
            ADD_FAILURE() << "CreatePipe: " << win_error(GetLastError());
            return;
        }
        // Our two ends must not reach a child: one holding a copy of `in_write` would keep the
        // client's input from ever ending.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        // The client inherits its two pipe ends and nothing else of this
        // process (not the test runner's output, which a process outliving
        // the test would keep open).
        HANDLE inherited[] = {in_read, out_write};
        SIZE_T size = 0;
        // Expected to fail: it only reports the size needed for one attribute. The storage, and
        // the `inherited` array the list points to, must stay alive until CreateProcessW has
        // returned.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
            !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                       nullptr, nullptr)) {
            ADD_FAILURE() << "the handle list: " << win_error(GetLastError());
            return;
        }
        STARTUPINFOEXW si{};
        // The size of the extended structure, which goes together with
        // EXTENDED_STARTUPINFO_PRESENT below; otherwise the handle list would not be used.
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in_read;
        si.StartupInfo.hStdOutput = out_write;
        // Error text shares the output pipe, so if the client complains instead of getting ready,
        // its message shows up in the failure below.
        si.StartupInfo.hStdError = out_write;
        si.lpAttributeList = attributes;
        // Both program paths are quoted because they may contain spaces. The server is not, so it
        // has to be a single word.
        std::wstring command = L"\"" + (kavri::wintest::own_folder() / L"kavri_guard_client.exe").wstring() + L"\" \"" +
                               guard_program().wstring() + L"\" " + std::filesystem::u8path(server).wstring();
        if (core_outlives) command += L" --core-outlives";
        PROCESS_INFORMATION pi{};
        // The command line is passed as a writable buffer because CreateProcessW may change it in
        // place. Inheritance must be TRUE for the handle list to work.
        const BOOL ok = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                       &si.StartupInfo, &pi);
        // Saved before the cleanup calls, which could overwrite it.
        const DWORD err = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        // Our copies of the client's ends have to go: with `out_write` open here, read_line would
        // wait forever on a client that has died instead of seeing the end of the pipe.
        CloseHandle(out_write);
        CloseHandle(in_read);
        output_ = out_read;
        input_ = in_write;
        if (!ok) {
            ADD_FAILURE() << "CreateProcessW: " << win_error(err);
            return;
        }
        CloseHandle(pi.hThread);
        client_ = pi.hProcess;
        client_pid_ = static_cast<long>(pi.dwProcessId);

        const std::string line = read_line();
        std::istringstream words(line);
        std::string ready;
        // A line "ready 120 124" gives guard process 120 and core process 124.
        words >> ready >> guard_pid_ >> core_pid_;
        EXPECT_EQ(ready, "ready") << line;
        // Opened while they run, so that their ends can be awaited and read.
        for (long pid : {guard_pid_, core_pid_})
            watched_.push_back(
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    }
    ~WindowsGuardedClient() override {
        if (client_) {
            // If the client has already ended this call just fails and the wait returns at once.
            // The guard and the core aren't ended here; only the handles to them are closed.
            TerminateProcess(client_, 1);
            WaitForSingleObject(client_, 60000);
            CloseHandle(client_);
        }
        for (HANDLE h : watched_)
            if (h) CloseHandle(h);
        for (HANDLE h : {input_, output_})
            if (h) CloseHandle(h);
    }

    long client_pid() const override { return client_pid_; }
    // Sends one command as one line. An empty `answer` means that none is expected, and returns
    // without reading; otherwise the next line must match exactly.
    void tell(const std::string& command, const std::string& answer) override {
        const std::string line = command + "\n";
        DWORD wrote = 0;
        ASSERT_TRUE(WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr));
        if (answer.empty()) return;
        ASSERT_EQ(read_line(), answer);
    }
    // The client gets no chance to clean up. TerminateProcess can return before the process is
    // gone, hence the wait: afterwards the test may rely on its end.
    void kill_client() override {
        ASSERT_TRUE(TerminateProcess(client_, 1));
        ASSERT_EQ(WaitForSingleObject(client_, 60000), WAIT_OBJECT_0);
    }
    // Ends nothing itself: it gives the client up to a minute to exit on its own.
    bool client_ends() override { return WaitForSingleObject(client_, 60000) == WAIT_OBJECT_0; }

    // Waits up to 60000 ms for the guard or the core. After a timeout the result is returned as it
    // was created, with neither an end nor an exit code filled in.
    ProcessEnd await_end(long pid) override {
        ProcessEnd end;
        HANDLE h = pid == guard_pid_ ? watched_[0] : pid == core_pid_ ? watched_[1] : nullptr;
        if (!h) {
            end.ended = true;  // already gone when it was to be watched
            return end;
        }
        if (WaitForSingleObject(h, 60000) != WAIT_OBJECT_0) return end;
        end.ended = true;
        DWORD code = 0;
        // Asked only after the wait succeeded: for a running process the call would also succeed,
        // but return STILL_ACTIVE (259) as if it were an exit code.
        if (GetExitCodeProcess(h, &code)) end.exit_code = static_cast<int>(code);
        return end;
    }

private:
    // Reads one byte at a time so that nothing beyond the newline is taken: what follows stays in
    // the pipe for the next call. When the pipe ends it returns what has arrived, possibly an
    // empty string.
    std::string read_line() {
        std::string line;
        char c;
        DWORD got = 0;
        while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    HANDLE client_ = nullptr;
    long client_pid_ = 0;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    // Guard first, then core; an entry is null if that process could not be opened.
    std::vector<HANDLE> watched_;
};

}  // namespace

std::unique_ptr<GuardedClient> GuardedClient::start(const std::string& server, bool core_outlives) {
    return std::make_unique<WindowsGuardedClient>(server, core_outlives);
}

}  // namespace kavri::contract
