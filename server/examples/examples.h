// The examples gallery: example films named by an examples index (a JSON file, on the web or on this
// computer, that FRINDLEWICK_EXAMPLES_INDEX names) and fetched on request from their GitHub
// repository into the data folder's cache. The index is kept in memory for a while and the last
// good remote one on disk, so the gallery answers at once from what it has while it refreshes.
//
//   auto lister = std::make_shared<examples::ExampleLister>();
//   examples::AddRoutes(api, {.Lister = lister});   // GET /api/examples, POST /api/examples/:id/folder, ...
//   auto list = lister->list(Context::Background(), dirs.ExamplesIndex, dirs.Data);
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fetch/git.h"

namespace fw::examples {

namespace fs = std::filesystem;

struct ExampleSegment {
  std::string Title;
  double From = 0;
  double To = 0;
};

// One gallery entry.
struct Example {
  std::string ID;  // the example's folder in the repository
  std::string Title;
  std::string Description;
  std::optional<std::string> Poster;
  std::optional<std::string> Video;
  std::optional<double> Duration;
  std::string URL;  // the GitHub web address of the folder
  std::optional<std::string> Category;
  std::vector<ExampleSegment> Segments;
};

// Fetches a film address into a target folder, giving the fetched folder.
using ExampleFetch =
    std::function<Result<fs::path>(const Context& ctx, const std::string& address, const fs::path& target)>;
// Downloads a remote index: the body, or an error for a failure, a status outside 2xx or a body
// over `maxBytes`; within `limit` over the whole request.
using IndexGet = std::function<Result<std::string>(const Context& ctx, const std::string& address,
                                                   std::chrono::milliseconds limit, std::size_t maxBytes)>;
// The machine's fetch of an example: the address read as a repository address and fetched as a film
// with the fetch engine's defaults and the git runner `git` (null: git on the search path).
Result<fs::path> FetchExample(const Context& ctx, const std::string& address, const fs::path& target,
                              const fetch::GitRunner& git);

// The studio's one index reader, always held by a shared_ptr (its background reads keep it alive).
// Safe to use from any task.
class ExampleLister : public std::enable_shared_from_this<ExampleLister> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  ExampleLister() = default;
  ExampleLister(IndexGet client, Clock now) : client_(std::move(client)), now_(std::move(now)) {}

  // The examples of the source: from memory when fresh, else the stale or saved list at once while
  // a read refreshes it in the background, else the read's result (empty when `ctx` ends first).
  // Never fails: what cannot be read gives fewer or no examples.
  std::vector<Example> list(const Context& ctx, const std::string& source, const fs::path& home);
  // The folder on this computer of the example `id`: a local index's own folder, or the example
  // fetched into the cache (reused for 24 hours). Errors: "There is no such example." (404) and the
  // fetch's failures with their status.
  Result<fs::path> folder(const Context& ctx, std::string_view id, const std::string& source,
                          const fs::path& home, const ExampleFetch& fetch);
  // Waits until no background read of an index is under way, so nothing more is written under a
  // data folder that is about to go (a test's, or one being moved).
  void WaitIdle();

 private:
  struct Kept {
    std::chrono::system_clock::time_point at;
    bool ok = false;
    std::vector<Example> examples;
  };
  struct Reading {
    bool done = false;  // guarded by the lister's mu_
    std::vector<Example> examples;
    std::condition_variable cv;  // notified when done turns true
  };
  std::chrono::system_clock::time_point clock() const;
  void fetchIndex(std::shared_ptr<Reading> r, std::string source, fs::path home);
  Result<std::string> get(const std::string& source);

  std::mutex mu_;  // guards cache_ and reading_ (and every Reading's done and examples)
  std::map<std::string, Kept> cache_;
  std::map<std::string, std::shared_ptr<Reading>> reading_;
  std::condition_variable idle_;  // notified whenever a read ends and leaves reading_
  IndexGet client_;               // null: the fetch package's HTTP client
  Clock now_;                     // null: the system clock
};

}  // namespace fw::examples
