#pragma once
// The runtime directory: where the servers' sockets and lock files live.
// $QV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quovelle, else /tmp/quovelle-<uid>.
// It is made on first use with mode 0700, and refused when it is not a
// directory of this user or others may write into it.
#include <string>

namespace qv {

// The directory's path (not created).
std::string RuntimeDirectory();
// Makes `dir` (and its parent when missing) and checks that it is ours
// and private; a directory of ours with wider permissions is narrowed to
// 0700.  False with `error` when it cannot be used.
bool PrepareRuntimeDirectory(const std::string& dir, std::string& error);
// The socket of the setup server in `dir`.
std::string SetupServerSocket(const std::string& dir);
// The decoder's own endpoint in `dir` (DDE, automation and OPC clients).
std::string DecoderSocket(const std::string& dir);

// An exclusive lock on a file (flock), held until destruction: the single
// instance of a server on one runtime directory.  The file holds the
// holder's process id.
class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the lock without waiting.  False when another process holds it
  // (`holderPid` its id when the file tells, else 0) or the file cannot be
  // opened (`error` says why, `holderPid` 0).
  bool Acquire(const std::string& path, long& holderPid, std::string& error);
  // Writes our process id into the file (after a fork, the child's).
  void WritePid();
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qv
