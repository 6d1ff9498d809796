/*
 * Keeps one duplicate descriptor under a mutex, so cutting, replacing and releasing it from
 * different threads take turns.
 */
#include "base/socketcut.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fw {

bool SocketCut::Hold(int fd) {
  int dup = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  std::lock_guard<std::mutex> l(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = dup;
  return fd_ >= 0;
}

bool SocketCut::Held() const {
  std::lock_guard<std::mutex> l(mu_);
  return fd_ >= 0;
}

bool SocketCut::Cut() const {
  std::lock_guard<std::mutex> l(mu_);
  // The duplicate refers to the same socket as the owner's descriptor, so shutdown through it
  // reaches the connection itself.
  if (fd_ < 0) return false;
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

void SocketCut::Release() {
  std::lock_guard<std::mutex> l(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace fw
