// The local paths of files dragged onto a page: the toolkit hands the program the dragged files'
// addresses before the page sees the drag, and the page asks for this table to learn where a dropped
// file lives on disk and whether it is a folder.
//   std::string t = desktop::DropTableJson({"file:///home/a/clip.mp4"});
//   // {"clip.mp4":{"path":"/home/a/clip.mp4","folder":false}}
#pragma once

#include <string>
#include <vector>

namespace fw::desktop {

// An object of file name to {path, folder} for the file: addresses of a drag (percent-decoded; names
// that are not UTF-8 repaired; a folder's address may end in "/"), `folder` true when the path is a
// folder on disk now; other addresses are left out, and of two files with one name the first stays.
std::string DropTableJson(const std::vector<std::string>& uris);

}  // namespace fw::desktop
