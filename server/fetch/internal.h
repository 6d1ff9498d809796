// The inner steps behind fetch's public headers, shared by its sources and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/github.h"
#include "fetch/jobs.h"
#include "fetch/source.h"

namespace fw::fetch {

// Clones the repository (or, with folder segments, only that folder: sparse and without other
// contents) into dest. Errors: branchArgs' and the git runs', as they came.
Status cloneInto(const Context& ctx, const GitRunner& git, const std::string& cloneURL,
                 const std::optional<std::string>& branch, const std::vector<std::string>& folder,
                 const std::filesystem::path& dest, const std::function<void(const std::string&)>& onLine);

// Clones without contents and writes the folder's files (from the repository's root) into dest
// itself, reading exactly the listed objects out of git under the limits. Errors: fetch failure
// "too-many"/"too-big" (413), "failed" (502 for an answer git should not give, 422 for a path that
// cannot be kept); branchArgs' and the git runs' as they came.
Status skillClone(const Context& ctx, const GitRunner& git, const SkillLimits& limits, const std::string& cloneURL,
                  const std::optional<std::string>& branch, const std::vector<std::string>& folder,
                  const std::filesystem::path& dest, const std::function<void(const std::string&)>& onLine);

// The first free path in the folder for the name (cleaned of characters a file name cannot hold;
// "Film" when nothing is left), then with " 2", " 3", ... Creates nothing.
std::filesystem::path freeName(const std::filesystem::path& folder, std::string_view name);

// encodeURIComponent of the browser: every UTF-8 byte but A-Z a-z 0-9 -_.!~*'() as %XX.
std::string encodeURIComponent(std::string_view text);

// Waits for the duration or until the context ends.
void pause(const Context& ctx, std::chrono::milliseconds d);

// A spent rate limit: 429, or 403 with x-ratelimit-remaining exactly "0".
bool limited(const httpclient::HttpHead& h);

// The label of a parsed address: the web address's repository path, then each tree segment after
// the first, joined by " / ".
std::string fetchLabel(const RepoSource& src);

// The "url" refusal (400) of an address with the message.
Error urlError(std::string message);

// Whether every "/"-separated segment passes badFileName; an empty segment fails.
bool strictPath(std::string_view path);

// The fetch size cap in bytes: FRINDLEWICK_FETCH_MAX_MB mebibytes (fractions and negative values
// taken as they are), 500 MiB when unset, 0, unreadable or infinite. Read anew on every call.
std::int64_t maxFetchBytes();
// The same reading of a given setting (null: unset).
std::int64_t maxFetchBytesOf(const char* setting);

}  // namespace fw::fetch
