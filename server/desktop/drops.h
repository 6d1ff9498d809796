// The local paths of files dragged onto a page: the toolkit hands the program the dragged files'
// addresses before the page sees the drag, and the page asks for this table to learn where a dropped
// file lives on disk.
//   std::string t = desktop::DropTableJson({"file:///home/a/clip.mp4"});  // {"clip.mp4":"/home/a/clip.mp4"}
#pragma once

#include <string>
#include <vector>

namespace fw::desktop {

// An object of file name to local path for the file: addresses of a drag (percent-decoded; names that
// are not UTF-8 repaired); other addresses are left out, and of two files with one name the first
// stays.
std::string DropTableJson(const std::vector<std::string>& uris);

}  // namespace fw::desktop
