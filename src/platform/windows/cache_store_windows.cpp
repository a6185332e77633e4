/*
 * Reads and writes small named cache files in a per-machine folder under the common application
 * data directory. Each call checks that the name is a single plain component, then locates the
 * folder, which is created only when writing. Reads accept only disk files owned by this user, the
 * local system or the administrators and no larger than kMaxCacheFileSize; any other file is
 * reported as untrusted. Writes go to a per-thread temporary file with a restrictive ACL, which is
 * then renamed over the target.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>

#include "platform/cache_store.h"

namespace zorvo::platform {
namespace {

// "<common application data>\Halvern\Zorvodrv"; created when `create` is set.
bool CacheFolder(std::wstring& out, bool create) {
  // SHGetFolderPathW requires a buffer of MAX_PATH characters.
  wchar_t base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
    return false;
  }
  out = base;
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  // A missing component is created only when `create` is set; an existing one must be a real
  // directory, not a file or a reparse point such as a junction.
  for (const wchar_t* part : {L"Halvern", L"Zorvodrv"}) {
    out += part;
    const DWORD attributes = GetFileAttributesW(out.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!create || !CreateDirectoryW(out.c_str(), nullptr)) return false;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return false;
    }
    out += L'\\';
  }
  return true;
}

// Rejects empty names, names starting with '.' (which covers "." and ".."), separators and ':', so
// the name can never leave the folder.
bool NameIsPlain(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  }
  return true;
}

// Each byte becomes one wide character with the same value, so ASCII names map unchanged.
std::wstring Widen(const char* name) {
  std::wstring wide;
  for (const char* p = name; *p != '\0'; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return wide;
}

// The token user of this process, as a copy the caller frees with LocalFree.
PSID CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // The buffer holds a TOKEN_USER plus the largest possible SID, so a single GetTokenInformation
  // call is enough.
  BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
  DWORD length = 0;
  PSID copy = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const DWORD sidLength = GetLengthSid(sid);
    // The SID is copied because it points into the stack buffer, which is gone once this function
    // returns.
    copy = LocalAlloc(LMEM_FIXED, sidLength);
    if (copy != nullptr && !CopySid(sidLength, copy, sid)) {
      LocalFree(copy);
      copy = nullptr;
    }
  }
  CloseHandle(token);
  return copy;
}

// Owned by this user, the local system or the administrators.
bool OwnerTrusted(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // The local system and the administrators are checked first, so the token is opened only for
  // other owners.
  bool trusted = IsWellKnownSid(owner, WinLocalSystemSid) ||
                 IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  if (!trusted) {
    PSID me = CurrentUserSid();
    trusted = me != nullptr && EqualSid(owner, me);
    if (me != nullptr) LocalFree(me);
  }
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

CacheFileRead ReadCacheFile(const char* name, std::vector<uint8_t>& out) {
  out.clear();
  std::wstring folder;
  if (!NameIsPlain(name) || !CacheFolder(folder, false)) return CacheFileRead::kMissing;
  const std::wstring path = folder + Widen(name);
  // READ_CONTROL allows the owner query in OwnerTrusted. FILE_FLAG_OPEN_REPARSE_POINT opens a link
  // itself rather than following it to its target.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a missing file or folder counts as kMissing; any other open failure, such as access
    // denied, is reported as kUntrusted.
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
               ? CacheFileRead::kMissing
               : CacheFileRead::kUntrusted;
  }
  CacheFileRead result = CacheFileRead::kUntrusted;
  LARGE_INTEGER size{};
  if (GetFileType(file) == FILE_TYPE_DISK && OwnerTrusted(file) && GetFileSizeEx(file, &size) &&
      size.QuadPart >= 0 && static_cast<unsigned long long>(size.QuadPart) <= kMaxCacheFileSize) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips ReadFile; a short read shrinks `out` to the bytes actually read.
    if (out.empty() ||
        (ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) != FALSE)) {
      out.resize(got);
      result = CacheFileRead::kLoaded;
    }
  }
  CloseHandle(file);
  if (result != CacheFileRead::kLoaded) out.clear();
  return result;
}

bool WriteCacheFile(const char* name, const uint8_t* data, size_t size) {
  std::wstring folder;
  if (!NameIsPlain(name) || (data == nullptr && size != 0) || size > kMaxCacheFileSize ||
      !CacheFolder(folder, true)) {
    return false;
  }
  // Readable and writable by this user, the local system and the administrators only.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected DACL grants full access to the owner, SYSTEM and the built-in administrators only,
  // and blocks inherited entries.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  const std::wstring path = folder + Widen(name);
  // The temporary name carries the process and thread ids, as in "name.tmp1234.5678", so
  // concurrent writers never share one.
  const std::wstring temp = path + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"." +
                            std::to_wstring(GetCurrentThreadId());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // The descriptor is needed only while CreateFileW creates the file.
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) != FALSE &&
                          written == size);
  // A failed close also fails the write, since buffered data may not have been stored.
  ok = CloseHandle(file) != FALSE && ok;
  // The rename replaces any existing file, so the target name only ever refers to a fully written
  // file.
  if (ok) ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  // The temporary file is removed after any failure, including a failed rename.
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace zorvo::platform
