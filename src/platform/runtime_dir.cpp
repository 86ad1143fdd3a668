/*
 * Finds and prepares the per-user directory that holds the sockets, names the two socket files in
 * it, and keeps a single-instance lock. The directory is QV_RUNTIME_DIR when set, else quovelle
 * under XDG_RUNTIME_DIR, else a /tmp name with the user id; PrepareRuntimeDirectory makes it when
 * missing and requires a directory of the current user with no group or other access.
 * TInstanceLock holds an flock on a file for as long as its descriptor is open, and writes its pid
 * into the file so a second process can name the holder.
 */
#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv {

std::string RuntimeDirectory() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("QV_RUNTIME_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/quovelle";
  }
  return "/tmp/quovelle-" + std::to_string(::getuid());
}

bool PrepareRuntimeDirectory(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "the runtime directory is empty";
    return false;
  }
  // EEXIST falls through to the checks below; ENOENT means a parent is missing: for /a/b/c with /a
  // absent, /a/b and then /a are made first.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
    // The parent is missing (for example a fresh $QV_RUNTIME_DIR/x): make it.
    const std::size_t slash = dir.find_last_of('/');
    // A slash at 0 means the parent is the root, which is not made.
    if (slash != std::string::npos && slash > 0) {
      std::string parentError;
      if (!PrepareRuntimeDirectory(dir.substr(0, slash), parentError)) {
        error = parentError;
        return false;
      }
      ::mkdir(dir.c_str(), 0700);
    }
  }
  struct stat st {};
  // lstat does not follow links, so a symlink to a directory fails the directory test.
  if (::lstat(dir.c_str(), &st) != 0) {
    error = "cannot make the runtime directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "the runtime directory " + dir + " is not a directory";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    error = "the runtime directory " + dir + " belongs to another user";
    return false;
  }
  // Group and other bits are cleared only when any is set.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    error = "cannot make the runtime directory " + dir + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string SetupServerSocket(const std::string& dir) {
  return dir + "/rovaved.sock";
}

std::string DecoderSocket(const std::string& dir) {
  return dir + "/vididada.sock";
}

TInstanceLock::~TInstanceLock() {
  Release();
}

bool TInstanceLock::Acquire(const std::string& path, long& holderPid, std::string& error) {
  Release();
  holderPid = 0;
  // O_NOFOLLOW refuses a lock file that is a symlink.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    char buf[32] = {};
    // The holder's pid is read back; strtol stops at the line feed.
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) holderPid = std::strtol(buf, nullptr, 10);
    ::close(fd);
    error = err == EWOULDBLOCK ? "locked by another process"
                               : "cannot lock " + path + ": " + std::strerror(err);
    return false;
  }
  fd_ = fd;
  path_ = path;
  WritePid();
  return true;
}

void TInstanceLock::WritePid() {
  if (fd_ < 0) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first means a shorter pid leaves no digits of a longer one behind.
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
  }
}

void TInstanceLock::Release() {
  // Closing the descriptor releases the flock; the file stays.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qv
