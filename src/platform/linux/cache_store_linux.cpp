/*
 * Keeps one cache file per card in a folder that must be a real directory owned by the effective
 * user or root, with no group or other write bit. Reads treat anything else as untrusted:
 * symlinks, non-regular files and oversize files. A read checks the open descriptor with fstat and
 * then reads that same descriptor to its end. Writes create the folder when it is missing, write a
 * hidden temporary file beside the target, and rename it into place. The folder is worked out anew
 * on each call from the environment.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/cache_store.h"

namespace zorvo::platform {
namespace {

std::string CacheFolder() {
  const char* configured = std::getenv("ZORVODRV_CACHE_DIR");
  // An unset or empty variable gives the default. Trailing slashes are stripped, but a lone "/"
  // stays; for example "/tmp/c//" becomes "/tmp/c".
  std::string folder = (configured != nullptr && configured[0] != '\0')
                           ? std::string(configured)
                           : std::string("/var/cache/halvern/zorvodrv");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool NameIsPlain(const char* name) {
  // A leading dot rules out "." and "..", and keeps cache names apart from the ".<name>.XXXXXX"
  // temporaries.
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') return false;
  }
  return true;
}

// Only the user itself or root may own what we trust, and nobody else may write it.
bool TrustedOwnerAndMode(const struct stat& st) {
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FolderTrusted(const std::string& folder) {
  struct stat st {};
  // lstat does not follow a symlink, so a link to a folder fails S_ISDIR.
  if (lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && TrustedOwnerAndMode(st);
}

// Creates missing parents (0755) and the folder itself (0700).
bool EnsureFolder(const std::string& folder) {
  struct stat st {};
  // An existing folder is only checked; its owner and mode are never changed.
  if (lstat(folder.c_str(), &st) == 0) return FolderTrusted(folder);
  // Each prefix ending before a later slash is a parent. For "/a/b/c", "/a" and "/a/b" are made at
  // 0755, and then "/a/b/c" at 0700.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string parent = folder.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked again because EEXIST can mean another process made the folder.
  return FolderTrusted(folder);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

CacheFileRead ReadCacheFile(const char* name, std::vector<uint8_t>& out) {
  out.clear();
  if (!NameIsPlain(name)) return CacheFileRead::kMissing;
  const std::string folder = CacheFolder();
  struct stat folderStat {};
  // A missing folder means nothing is cached; it is not a trust failure.
  if (lstat(folder.c_str(), &folderStat) != 0) return CacheFileRead::kMissing;
  if (!FolderTrusted(folder)) return CacheFileRead::kUntrusted;
  const std::string path = folder + "/" + name;
  // O_NOFOLLOW fails on a symlink, which gives kUntrusted. O_NONBLOCK keeps a FIFO from blocking
  // the open before fstat rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? CacheFileRead::kMissing : CacheFileRead::kUntrusted;
  CacheFileRead result = CacheFileRead::kUntrusted;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && TrustedOwnerAndMode(st) &&
      static_cast<uint64_t>(st.st_size) <= kMaxCacheFileSize) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    bool failed = false;
    while (got < out.size()) {
      const ssize_t n = read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended early; the bytes read so far are kept.
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    out.resize(got);  // a file that shrank meanwhile is taken as it is now
    result = failed ? CacheFileRead::kUntrusted : CacheFileRead::kLoaded;
  }
  close(fd);
  if (result != CacheFileRead::kLoaded) out.clear();
  return result;
}

bool WriteCacheFile(const char* name, const uint8_t* data, size_t size) {
  if (!NameIsPlain(name) || (data == nullptr && size != 0)) return false;
  const std::string folder = CacheFolder();
  if (!EnsureFolder(folder)) return false;
  std::string temp = folder + "/." + name + ".XXXXXX";
  // mkostemp replaces XXXXXX in `temp` itself, so `temp` then names the real file.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) && fchmod(fd, 0600) == 0;
  // The descriptor is always closed, and a failing close fails the write.
  ok = (close(fd) == 0) && ok;
  const std::string path = folder + "/" + name;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the target stays as it was.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace zorvo::platform
