// The local paths of files dragged onto a page: the toolkit hands the program the dragged files'
// addresses before the page sees the drag, and the page asks for this table (drag_paths) to learn
// where a dropped file lives on disk. A folder's path ends in "/", as a path that can only name a
// folder is written, which is how the page tells the folders apart.
//   std::string t = desktop::DropTableJson({"file:///home/a/clip.mp4", "file:///home/a/Film"});
//   // {"clip.mp4":"/home/a/clip.mp4","Film":"/home/a/Film/"}
#pragma once

#include <string>
#include <vector>

namespace fw::desktop {

// An object of file name to local path for the file: addresses of a drag (percent-decoded; names
// that are not UTF-8 repaired; a folder's address may end in "/"), the path ending in "/" when it is
// a folder on disk now; other addresses are left out, and of two files with one name the first stays.
std::string DropTableJson(const std::vector<std::string>& uris);

}  // namespace fw::desktop
