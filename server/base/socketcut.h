// A way for any thread to cut a connection whose socket another thread owns and closes when it
// likes. Shutting a socket down by the number its owner holds would race the owner's close: once the
// owner closes it, the number may already name a descriptor some other part of the program opened,
// and the cut would land there. The cut holds a private duplicate instead, whose number stays ours
// until Release.
//
//   auto cut = std::make_shared<fw::SocketCut>(sock.native_handle());  // before handing the socket on
//   cut->Cut();                                                         // from any thread
#pragma once

#include <mutex>

namespace fw {

class SocketCut {
 public:
  // Holds nothing: Cut does nothing until Hold.
  SocketCut() = default;
  // Holds a close-on-exec duplicate of `fd`; holds nothing when it cannot be made.
  explicit SocketCut(int fd) { Hold(fd); }
  ~SocketCut() { Release(); }
  SocketCut(const SocketCut&) = delete;
  SocketCut& operator=(const SocketCut&) = delete;

  // Closes any duplicate held and holds one of `fd`; false when it cannot be made (descriptors used
  // up), and then nothing is held.
  bool Hold(int fd);
  // Whether a duplicate is held.
  bool Held() const;
  // Shuts the connection down both ways, which fails every read and write its owner has pending;
  // false when nothing is held. The owner's descriptor stays open for the owner to close.
  bool Cut() const;
  // Closes the duplicate; later cuts do nothing. The connection itself lives on while its owner
  // keeps it open.
  void Release();

 private:
  mutable std::mutex mu_;  // guards fd_, so a cut never meets a release in the middle
  int fd_ = -1;
};

}  // namespace fw
