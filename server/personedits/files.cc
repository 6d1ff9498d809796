// The person's writes of text files other than film.html, and the line merge of an agent's write of
// such a file against the kept version it was most likely made from.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "filmmerge/lines.h"
#include "filmmerge/units.h"
#include "personedits/internal.h"
#include "personedits/state.h"
#include "personedits/store.h"

namespace fw::personedits {

using namespace detail;
using Text = std::optional<std::string>;

// Writes raw deflate data: the window bits of -15 leave out the zlib header and checksum, and
// inflate below must use the same value to read it.
std::string deflate(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // deflateBound is the most the output can need, so one call with Z_FINISH completes the stream
  // and any other result counts as failure.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();
  return out;
}

Result<std::string> inflate(std::string_view deflated) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Fail("inflate: cannot start");
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  // Runs until the stream ends or zlib reports something else, adding what each turn put in the
  // buffer. A stream cut short runs out of input with Z_BUF_ERROR and ends as a failure below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("inflate: the stream is damaged");
  return out;
}

namespace {

std::string hashOf(const Text& t) { return t ? filmmerge::HashOf(*t) : "-"; }

// A version of an absent file has the hash "-" and no data; mergeFile turns missing data back into
// an absent text, which keeps a deletion apart from an empty file.
Version fileVersion(const Text& text, bool person, std::string changed) {
  Version v{.hash = hashOf(text), .person = person, .changed = std::move(changed)};
  if (text) v.data = deflate(*text);
  return v;
}

using LineCounts = std::unordered_map<std::string_view, std::int64_t>;

// Each distinct line and how often it occurs; an empty or absent text is one empty line.
LineCounts countLines(const Text& t) {
  // The keys are views, not copies, so the text counted must outlive the result.
  LineCounts out;
  if (!t || t->empty()) {
    out[std::string_view()] = 1;
    return out;
  }
  for (std::string_view line : filmmerge::splitLines(*t)) out[line]++;
  return out;
}

// One base to attempt: i is its index among the versions, and all asks passes for the stricter
// test used when several bases are equally near.
struct Try {
  std::size_t i = 0;
  bool all = false;
};

// Whether a merge keeps to what the three texts allow: no line more often than both sides together
// bring it, and with several equally near bases, nothing that fits only some of them.
bool passes(const Text& merged, const Text& ours, const Text& theirs, const Text& base, bool all,
            const std::vector<LineCounts>& candidates) {
  LineCounts m = countLines(merged), o = countLines(ours), t = countLines(theirs), b = countLines(base);
  auto count = [](const LineCounts& c, std::string_view l) {
    auto it = c.find(l);
    return it == c.end() ? 0 : it->second;
  };
  for (const auto& [line, n] : m) {
    // Both sides inherit the base's lines, so these are subtracted once. A line found once in all
    // three texts may appear 1 + 1 - 1 = 1 time; a merge that doubles it fails.
    if (n > std::max<std::int64_t>(0, count(o, line) + count(t, line) - count(b, line))) return false;
    // A line the merge brings in that ours lacks must be in no candidate, or by that base it could
    // be one the person had removed.
    if (all && !o.count(line))
      for (const LineCounts& c : candidates)
        if (c.count(line)) return false;
  }
  // The reverse case: a line of ours may go missing only if every candidate has it, or by some
  // base it would be the person's own addition that is lost.
  if (all)
    for (const auto& [line, _] : o)
      if (!m.count(line))
        for (const LineCounts& c : candidates)
          if (!c.count(line)) return false;
  return true;
}

Text mergeTry(const Text& base, const Text& ours, const Text& theirs) {
  if (theirs && ours) {
    filmmerge::LineMerge r = filmmerge::MergeLines(base.value_or(""), *ours, *theirs, "ours");
    // A merge that does not succeed falls back to the person's text.
    if (!r.ok) return ours;
    return r.merged;
  }
  // At least one side is absent here. If ours has not moved from the base, theirs is taken, a
  // deletion included; otherwise ours stands.
  return ours == base ? theirs : ours;
}

}  // namespace

void Store::FilesWritten(const std::string& key, const Texts& before, const Texts& after) {
  std::lock_guard<std::mutex> l(mu_);
  Project& p = state(key);
  for (const auto& [rel, text] : after) {
    Text was;
    if (auto it = before.find(rel); it != before.end()) was = it->second;
    auto* slot = p.files.get(rel);
    if (!slot) {
      p.files.set(rel, std::make_shared<Record>());
      slot = p.files.get(rel);
    }
    Record& r = **slot;
    // Keeps the text from before the write as well, when it is the first one or not what was last
    // recorded, so that a later merge has it as a possible base.
    if (r.versions.empty() || was != r.ours) addVersion(p, r, fileVersion(was, false, ""));
    addVersion(p, r, fileVersion(text, true, "file"));
    r.at = stamp();
    r.ours = r.seen = text;
    // Drops the file's ack, which MergeFileWrite would otherwise weigh against the text just
    // written.
    p.acked.erase(fileKey(rel));
    p.said.erase(fileKey(rel));
  }
}

std::vector<std::string> Store::Tracked(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  return p ? p->files.keys() : std::vector<std::string>{};
}

FileChange Store::MergeFileWrite(const std::string& key, const std::string& rel, const Text& content) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p) return {};
  auto* slot = p->files.get(rel);
  // A file without a record, or content equal to the text last recorded as seen, needs no merge,
  // and an empty FileChange is returned.
  if (!slot || content == (*slot)->seen) return {};
  Record& r = **slot;
  std::string fk = fileKey(rel);
  const Text& theirs = content;
  auto ackIt = p->acked.find(fk);
  const Ack* ack = ackIt == p->acked.end() ? nullptr : &ackIt->second;
  bool isAlone = ack && alone(*p, *ack);
  // Nothing of the person's has to be put back, so the write is recorded and stands as it is.
  if (theirs == r.ours || (isAlone && !theirs)) {
    addVersion(*p, r, fileVersion(theirs, false, ""));
    r.ours = r.seen = theirs;
    p->said.erase(fk);
    return {};
  }
  // Must run before theirs is added to the versions, or the write would be found as its own
  // nearest base.
  Text merged = mergeFile(*p, r, ack, isAlone, theirs, rel);
  addVersion(*p, r, fileVersion(theirs, false, ""));
  if (merged == theirs) {
    r.ours = r.seen = theirs;
    p->said.erase(fk);
    return {};
  }
  std::string th = hashOf(theirs);
  // Marks the agent's text as one that a merge was laid over. mergeFile reads the flag when the
  // same text is written again.
  for (Version& v : r.versions)
    if (v.hash == th) {
      v.over = true;
      break;
    }
  // The merge is kept as a version too, so a later write made from it finds it as a base.
  addVersion(*p, r, fileVersion(merged, false, ""));
  r.ours = r.seen = merged;
  p->said.set(fk, rel);
  p->told.erase(fk);
  // The one return that carries a text. It can be absent, when the person's deletion stands over
  // the write.
  return FileChange{true, merged};
}

std::optional<std::string> Store::mergeFile(Project&, Record& r, const Ack* ack, bool isAlone,
                                            const Text& theirs, const std::string& rel) {
  try {
    std::vector<Text> texts;
    // Keeps texts parallel to r.versions, absent ones included, since the indexes below are used
    // for both.
    for (const Version& v : r.versions) {
      if (!v.data) {
        texts.emplace_back();
        continue;
      }
      auto t = inflate(*v.data);
      // One unreadable version gives up the whole merge; the handler below logs it and the
      // person's text is returned.
      if (!t) throw std::runtime_error(t.error().text());
      texts.emplace_back(std::move(*t));
    }
    std::vector<std::size_t> cands;
    if (theirs) {
      // All versions that tie for the fewest lines new in theirs become candidates, as nothing
      // here tells which of them the write was made from.
      std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
      std::vector<std::int64_t> missing;
      for (const Text& t : texts) missing.push_back(filmmerge::LinesNew(t.value_or(""), *theirs));
      for (std::int64_t m : missing) fewest = std::min(fewest, m);
      for (std::size_t i = 0; i < texts.size(); i++)
        if (missing[i] == fewest) cands.push_back(i);
    } else {
      // A deletion has no lines to compare, so the first absent version serves as base, or version
      // 0 if there is none.
      std::size_t at = 0;
      for (std::size_t i = 0; i < texts.size(); i++)
        if (!texts[i]) {
          at = i;
          break;
        }
      cands.push_back(at);
    }
    bool overIsTheirs = false;
    for (std::size_t i = 0; i < texts.size(); i++)
      overIsTheirs = overIsTheirs || (r.versions[i].over && texts[i] == theirs);
    int acked = -1;
    if (ack)
      for (std::size_t i = 0; i < r.versions.size(); i++)
        if (r.versions[i].hash == ack->hash) {
          acked = static_cast<int>(i);
          break;
        }
    // The acked version is tried when isAlone holds, or when it is the person's current text and
    // the agent has repeated a write already merged over.
    bool usable = acked >= 0 && (isAlone || (ack->hash == hashOf(r.ours) && overIsTheirs));
    std::vector<std::int64_t> dist;
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < texts.size(); i++) {
      dist.push_back(filmmerge::LineDistance(texts[i].value_or(""), theirs.value_or("")));
      // For a repeated write, versions marked over are passed by; the one equal to theirs would be
      // nearest and shut the acked version out.
      if (!(overIsTheirs && r.versions[i].over)) nearest = std::min(nearest, dist[i]);
    }
    std::vector<Try> tries;
    // The acked version goes first and skips the stricter test. The candidates follow, and get
    // that test only when there are several.
    if (usable && dist[acked] <= nearest) tries.push_back({static_cast<std::size_t>(acked), false});
    for (std::size_t c = 0; c < cands.size(); c++) tries.push_back({cands[c], cands.size() > 1});
    std::vector<LineCounts> candCounts;
    for (std::size_t c : cands) candCounts.push_back(countLines(texts[c]));
    for (const Try& t : tries) {
      Text merged = mergeTry(texts[t.i], r.ours, theirs);
      // The first merge that passes is returned, so the order of tries decides. If none does, the
      // person's text stands.
      if (passes(merged, r.ours, theirs, texts[t.i], t.all, candCounts)) return merged;
    }
  } catch (const std::exception& e) {
    log_.Tell(
        {.area = "edits",
         .step = "merge file",
         .what = "a write of " + rel + " could not be merged, so the person's stands over it: " + e.what()});
  }
  return r.ours;
}

}  // namespace fw::personedits
