// Folders and raw git for the history tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "history/store_internal.h"
#include "history/stores.h"

namespace fw::history::testing {

// A temporary folder and the version stores its tests use.
struct TempDir {
  std::filesystem::path path;
  Stores stores;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fw-history-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path, ec);
  }
};

inline void Put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string Slurp(const std::filesystem::path& p) { return ReadFile(p).value_or("<missing>"); }

// A film.html of one track holding the clips' markup.
inline std::string film(std::string_view clips) {
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n" +
         std::string(clips) + "</section>\n</body>\n</html>\n";
}

// git run directly, as a person would, against the project's store; the exit code and output.
inline RunResult rawGit(const std::filesystem::path& root, std::vector<std::string> args,
                        std::string_view input = {}) {
  ProcessOptions o;
  o.argv = {"git", "--git-dir=" + (root / ".film" / "history").string(), "--work-tree=" + root.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root;
  auto r = Run(o, input);
  return r ? *r : RunResult{-1, false, "", r.error().text()};
}

}  // namespace fw::history::testing
