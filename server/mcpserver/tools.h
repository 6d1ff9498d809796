// The tools of the server and the parts of it that talk to the studio, by group; New calls them in
// the order of the tool table.
#pragma once

#include <cstddef>

namespace fw::mcpserver {

// The largest text the file tools read, and so the largest a file_edit starts from, in bytes
// (film.html's own cap too); what they write is not capped.
inline constexpr std::size_t kTextMax = 262144;

}  // namespace fw::mcpserver
