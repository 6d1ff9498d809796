// The problem log: a short, masked history of what went wrong, one JSON object per line in
// logs/problems.jsonl of the data folder, read back by the doctor report and the diagnostics archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsval/value.h"

namespace fw::problems {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Milliseconds since 1970 UTC.
std::int64_t NowMs();

std::filesystem::path File(const std::filesystem::path& dataDir);

// Appends one entry (`t` first, then the non-empty fields in the order given, masked as Redact does
// with the home folder `home` and the launch key `key`, and shortened). Never fails the caller: a
// problem writing the log drops the entry.
void Record(const Fields& fields, const std::filesystem::path& file, std::int64_t nowMs,
            std::string_view home, std::string_view key = {});

// Masks home paths, credentials, service keys, named secrets (passwords, phone numbers and text
// message codes at any length), e-mail addresses, phone numbers, `key=` values and, by value
// wherever it stands, the studio's launch key `key` (one shorter than 8 characters hides nothing:
// it would cut ordinary words).
std::string Redact(std::string_view text, std::string_view home, std::string_view key = {});
// Redact, then each of `secrets` (the session's token, say) by value wherever it stands, as
// "(hidden)"; one shorter than 8 characters hides nothing.
std::string Redact(std::string_view text, std::string_view home, std::string_view key,
                   const std::vector<std::string>& secrets);

// Entries of the last `days` days, oldest first, at most `most` (negative: no limit).
std::vector<jsval::Value> Recent(const std::filesystem::path& file, int days, int most, std::int64_t nowMs);
// A header and one line per shown entry; empty when there is none.
std::vector<std::string> Lines(const std::filesystem::path& file, int days, int show, std::int64_t nowMs);
std::string Line(const jsval::Value& entry);

// Reads a time in one of the forms the log accepts; false when it fits none.
bool ParseTime(std::string_view text, std::int64_t* ms);

}  // namespace fw::problems
