// What every HTTP server of the program shares without its wire: the limits it runs with and the
// error of a taken address. Apart from server.h so units that only start a server read no Asio or Beast.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/error.h"

namespace fw::httpserve {

// Listening failed because the address is taken; the command line tells the person so.
inline constexpr ErrorId ErrAddressInUse{"address already in use"};

// The one set of limits every server of the program runs with (a caller may lengthen the idle one).
struct Limits {
  // To read one request's header once its first byte may arrive (slow senders are cut off).
  std::chrono::seconds readHeader{10};
  // Between requests on a kept-alive connection, and between pieces of a body.
  std::chrono::seconds idle{120};
  // The largest request header accepted; a longer one is answered 400.
  std::size_t headerBytes = 64 * 1024;
  // After a failed accept (descriptors used up, say) the loop waits this long before trying again,
  // doubling up to `acceptPauseMax` while accepts keep failing, so it never spins.
  std::chrono::milliseconds acceptPause{10};
  std::chrono::milliseconds acceptPauseMax{500};
};

}  // namespace fw::httpserve
