/*
 * Writes bytes to a file whose access list names only the current user, and replaces the target in
 * one step. The descriptor is built first, a temporary file beside the target is created with it,
 * then written, flushed and renamed over the target. Until that rename the old target is
 * untouched. A failure returns false with a text in error, and once the temporary file exists, a
 * failure also tries to delete it.
 */
#include "platform/private_file.h"

#include <windows.h>
#include <aclapi.h>

#include <random>
#include <vector>

namespace kavri::platform {
namespace {

std::string error_text(const char* what, DWORD code) { return std::string(what) + ", error " + std::to_string(code); }

// A security descriptor whose access list grants the current user, and no
// one else, full access, and takes nothing from the folder: what a file
// inherits depends on where it is (a temporary folder may let every user in).
class OwnerOnlyDescriptor {
public:
    bool build(std::string& error) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            error = error_text("cannot open the process token", GetLastError());
            return false;
        }
        DWORD size = 0;
        // This call is expected to fail and only reports the size needed. If it reports none, size
        // stays 0 and the second call is skipped.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const BOOL got = size && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        // Read before CloseHandle, which may overwrite the last error.
        const DWORD code = GetLastError();
        CloseHandle(token);
        if (!got) {
            error = error_text("cannot read the current user", code);
            return false;
        }
        EXPLICIT_ACCESS_W access{};
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        // With TRUSTEE_IS_SID this field carries a SID pointer, not a name. It points into user_,
        // which must keep its storage until SetEntriesInAclW has copied the SID.
        access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid);
        const DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl_);
        if (rc != ERROR_SUCCESS) {
            error = error_text("cannot build the access list", rc);
            return false;
        }
        // The descriptor stores the acl_ pointer, not a copy, so the list must outlive each use of
        // it. SE_DACL_PROTECTED is what keeps the folder's inheritable entries out.
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            error = error_text("cannot build the security descriptor", GetLastError());
            return false;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }
    // SetEntriesInAclW allocates the list and leaves LocalFree to its caller; acl_ is still null
    // if build stopped earlier.
    ~OwnerOnlyDescriptor() {
        if (acl_) LocalFree(acl_);
    }
    // Usable only after build returned true and while this object stays in place: the attributes
    // point to descriptor_ inside it.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<BYTE> user_;
    PACL acl_ = nullptr;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

bool write_private_file(const std::filesystem::path& target, std::string_view bytes, std::string& error) {
    OwnerOnlyDescriptor owner_only;
    if (!owner_only.build(error)) return false;
    std::random_device rd;
    // Beside the target, so the rename stays within one volume; without MOVEFILE_COPY_ALLOWED a
    // move across volumes fails.
    const std::filesystem::path tmp = target.wstring() + L".tmp-" + std::to_wstring(rd());
    // CREATE_NEW fails on an existing name. Opening an existing file would ignore the security
    // attributes and keep its old access list. Share mode 0 keeps other opens out during the
    // write.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, owner_only.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = error_text("cannot create temporary file", GetLastError());
        return false;
    }
    DWORD written = 0;
    // Flushed before the rename, so the target's name doesn't come to stand for data not yet on
    // disk.
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    const DWORD write_error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(tmp.c_str());
        error = error_text("cannot write temporary file", write_error);
        return false;
    }
    // The replaced file's access list goes with it: the target ends up with the
    // temporary file's own.
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The error text is made before DeleteFileW can change the last error.
        error = error_text("cannot replace file", GetLastError());
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kavri::platform
