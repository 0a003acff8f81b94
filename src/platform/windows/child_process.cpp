#include "platform/child_process.h"

#include "platform/command_line.h"
#include "platform/pipe_reader_impl.h"
#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <vector>

namespace kavri::platform {
namespace {

[[noreturn]] void fail(const std::string& what) { throw PlatformError(win::error_text(what, GetLastError())); }

void close_handle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// One pipe whose child end is inheritable and whose end of ours is not.
struct Pipe {
    HANDLE ours = nullptr;
    HANDLE theirs = nullptr;
    explicit Pipe(bool child_reads) {
        SECURITY_ATTRIBUTES sa{};
        sa.nLength = sizeof sa;
        sa.bInheritHandle = TRUE;
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &sa, 0)) fail("CreatePipe");
        ours = child_reads ? write_end : read_end;
        theirs = child_reads ? read_end : write_end;
        // The security attributes made both ends inheritable, so ours is switched back; a child
        // holding a copy of the write end of its own input would never see that input end.
        if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) {
            const DWORD code = GetLastError();
            close_handle(ours);
            close_handle(theirs);
            throw PlatformError(win::error_text("SetHandleInformation", code));
        }
    }
    ~Pipe() {
        close_handle(ours);
        close_handle(theirs);
    }
};

}  // namespace

struct PipeReader::Impl {
    HANDLE handle = nullptr;
    explicit Impl(HANDLE h) : handle(h) {}
    ~Impl() { close_handle(handle); }
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::~PipeReader() = default;

size_t pipe_read(PipeReader::Impl& impl, char* buffer, size_t size) {
    DWORD got = 0;
    if (!ReadFile(impl.handle, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return 0;  // the child closed its end: end of stream
        throw PlatformError(win::error_text("ReadFile", code));
    }
    return got;  // a zero-byte read only happens at the end
}

// The one job of this program's children. Its handle is never inherited and
// never closed: when this program ends, however hard, the system closes it
// and KILL_ON_JOB_CLOSE ends every core still in it.
static HANDLE children_job() {
    // Made once, on first use, and a null result is kept too: after one failure every later child
    // runs without a job.
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(j);
            return HANDLE(nullptr);
        }
        return j;
    }();
    return job;
}

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
    Pipe in(true), out(false), err(false);

    // Only its three pipe ends reach the child, whatever else of ours is
    // inheritable at this moment (a guard being started on another thread
    // while the core starts, say).
    HANDLE inherited[] = {in.theirs, out.theirs, err.theirs};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) fail("InitializeProcThreadAttributeList");
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        throw PlatformError(win::error_text("UpdateProcThreadAttribute", code));
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.theirs;
    si.StartupInfo.hStdOutput = out.theirs;
    si.StartupInfo.hStdError = err.theirs;
    si.lpAttributeList = attributes;

    const std::wstring path = program.wstring();
    std::vector<std::string> all{program.u8string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring command_line = win::widen(join_windows_command_line(all));

    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so not one instruction of it runs
    // outside; a job that can't be had (an older system refusing nested jobs)
    // leaves the child running without it.
    const bool created = CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &si.StartupInfo, &pi);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        SetLastError(code);
        fail("can't start " + program.u8string());
    }
    if (HANDLE job = children_job()) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    auto impl = std::make_unique<Impl>();
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    std::swap(impl->input, in.ours);
    std::swap(impl->output, out.ours);
    std::swap(impl->error, err.ours);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

// Closes handles only: a child still running isn't ended here, though it sees the end of its
// input.
ChildProcess::~ChildProcess() {
    close_handle(impl_->input);
    close_handle(impl_->output);
    close_handle(impl_->error);
    close_handle(impl_->process);
}

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

void ChildProcess::write_input(std::string_view data) {
    if (!impl_->input) throw PlatformError("WriteFile: standard input is closed");
    size_t done = 0;
    // WriteFile may take less than it was offered, so the loop goes on from `done`; empty data
    // writes nothing.
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(impl_->input, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote, nullptr))
            fail("WriteFile");
        done += wrote;
    }
}

void ChildProcess::close_input() { close_handle(impl_->input); }

std::unique_ptr<PipeReader> ChildProcess::take_output() {
    if (!impl_->output) return nullptr;
    auto reader = std::make_unique<PipeReader>(std::make_unique<PipeReader::Impl>(impl_->output));
    // Ownership has moved to the reader, so a second call returns null and the destructor doesn't
    // close the handle twice.
    impl_->output = nullptr;
    return reader;
}

std::unique_ptr<PipeReader> ChildProcess::take_error() {
    if (!impl_->error) return nullptr;
    auto reader = std::make_unique<PipeReader>(std::make_unique<PipeReader::Impl>(impl_->error));
    impl_->error = nullptr;
    return reader;
}

// Windows has no polite request: both end the process; on one that has
// already exited TerminateProcess fails harmlessly.
void ChildProcess::request_termination() { TerminateProcess(impl_->process, 1); }
void ChildProcess::force_termination() { TerminateProcess(impl_->process, 1); }

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

bool ChildProcess::has_exited() { return WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0; }

ExitStatus ChildProcess::wait_until_exit() {
    WaitForSingleObject(impl_->process, INFINITE);
    return exit_status().value_or(ExitStatus{});
}

std::optional<ExitStatus> ChildProcess::exit_status() {
    // A zero timeout only asks. It comes first because GetExitCodeProcess gives 259 (STILL_ACTIVE)
    // for a running process, which looks like a real exit code.
    if (WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    ExitStatus status;
    DWORD code = 0;
    // The cast turns the unsigned code into a signed one: a crash with 0xC0000005 comes out as
    // -1073741819. If the code can't be read, the status keeps its defaults.
    if (GetExitCodeProcess(impl_->process, &code)) status.exit_code = static_cast<int>(code);
    return status;
}

}  // namespace kavri::platform
