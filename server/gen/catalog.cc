/*
 * Sorts the account's catalog entries into models per verb and turns that map into what the editor
 * and the get command show. ModelsFor builds the map; Catalog and State read it together with the
 * connected flag and the person's Choices, and both ask HomeServes whether a verb is switched off.
 * ListingText works from the serialized listing, so the keys that verbObj and optionObj write must
 * match the ones it and optionLine read back. ReadChoices and WriteChoices carry the choices to
 * and from providers.json.
 */
#include "gen/catalog.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/files.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "jsval/indent.h"

namespace fw::gen {
namespace fs = std::filesystem;
namespace {

using jsval::Value;

Value str(std::string s) { return Value::NewString(std::move(s)); }

bool holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }
bool holdsAnyCase(const std::string& text, std::string_view word) {
  return holds(AsciiLower(text), AsciiLower(std::string(word)));
}

bool recognition(const std::string& id) {
  for (std::string_view w : {"asr", "transcri", "whisper", "paraformer", "sensevoice"})
    if (holdsAnyCase(id, w)) return true;
  return false;
}

// The category decides first and the first match wins, so the order matters: "图生视频" holds both
// "视频" and "图" and must come out as video. The model's name counts only when no category word
// matches, and whatever is still undecided becomes translate.
std::string verbOfCategory(const home::CatalogEntry& e) {
  const std::string& c = e.Category;
  if (holds(c, "视频")) return "video";
  if (holds(c, "图")) return "image";
  if (holds(c, "语音合成") || holds(c, "配音") || holdsAnyCase(c, "tts")) return "tts";
  if (holds(c, "识别") || holds(c, "转写") || holdsAnyCase(c, "asr")) return "asr";
  if (holds(c, "文本") || holds(c, "对话") || holdsAnyCase(c, "语言")) return "translate";
  std::string tested = e.ID + " " + c;
  if (home::IsVideoName(tested)) return "video";
  if (home::IsImageName(tested)) return "image";
  // An audio name alone does not tell hearing from speaking, so the id's words settle it:
  // "paraformer-v2" is asr, "cosyvoice-v1" falls to tts.
  if (home::IsAudioName(tested)) return recognition(e.ID) ? "asr" : "tts";
  return "translate";
}

// The voice verb has no models of its own and runs on those of tts. The result may refer to the
// argument itself, so the argument must outlive it.
const std::string& modelVerbOf(const std::string& verb) {
  static const std::string tts = "tts";
  return verb == "voice" ? tts : verb;
}

bool hasModels(const ModelsByVerb& m, const std::string& verb) {
  auto it = m.find(verb);
  return it != m.end() && !it->second.empty();
}

Value optionObj(const Option& o) {
  Value v = Value::NewObject();
  // A switch takes no value; leaving the key out is what makes optionLine print the bare flag.
  if (!o.Switch) v.Set("value", str(o.Value));
  if (o.Required) v.Set("required", Value::NewBool(true));
  if (!o.Path.empty()) v.Set("path", str(o.Path));
  if (o.Repeat) v.Set("repeat", Value::NewBool(true));
  if (!o.Choices.empty()) {
    jsval::Array cs;
    for (const auto& c : o.Choices) cs.push_back(str(c));
    v.Set("choices", Value::NewArray(std::move(cs)));
  }
  // The bounds are tested for presence, not for their value, so a bound of 0 is still written.
  if (o.Min) v.Set("min", Value::NewNumber(*o.Min));
  if (o.Max) v.Set("max", Value::NewNumber(*o.Max));
  if (o.Integer) v.Set("integer", Value::NewBool(true));
  if (!o.Default.IsUndefined()) v.Set("default", o.Default);
  if (!o.Alias.empty()) v.Set("alias", str(o.Alias));
  return v;
}

Value verbObj(const VerbDef& d) {
  Value v = Value::NewObject();
  v.Set("verb", str(d.Name));
  v.Set("help", str(d.Help));
  if (!d.Dir.empty()) v.Set("dir", str(d.Dir));
  Value opts = Value::NewObject();
  for (const auto& o : d.Options) opts.Set(o.Name, optionObj(o));
  v.Set("options", opts);
  return v;
}

// Built once, on the first call, with the verb names as they are then.
const std::string& nothingNote() {
  static const std::string note =
      "Nothing is connected for media here: each kind works only once the person signs in to Frindlewick in "
      "Studio "
      "(the account button at the top right) and their account offers a model for it. Until then, make sound "
      "and "
      "pictures in code, and save them under assets/. `frindlewick get <what> --help` shows what one kind "
      "takes (" +
      verbNames() + ").";
  return note;
}

// One verb's option line of the text listing.
Result<std::string> optionLine(const Value& options) {
  // A verb without options is valid and gives an empty line; only a value of another kind is an
  // error.
  if (options.Kind() == jsval::kNull || options.IsUndefined()) return std::string();
  if (options.Kind() != jsval::kObject) return Fail(failed("options 应是对象"));
  std::string line;
  for (const auto& m : options.Members()) {
    const Value& o = m.val;
    std::string part = "--" + m.key;
    if (o.Get("value").Kind() == jsval::kString) {
      std::string shown = o.Get("value").Str();
      if (o.Get("choices").Kind() == jsval::kArray && o.Get("choices").Len() > 0) {
        // The choices replace the placeholder. It is cleared first because the loop puts "|" only
        // before a choice that follows another: low and high give "low|high".
        shown.clear();
        for (const auto& c : o.Get("choices").Items()) shown += (shown.empty() ? "" : "|") + c.Str();
      }
      part += " <" + shown + ">";
    }
    // Square brackets mark what may be left out, so an optional quality reads "[--quality
    // <low|high>]".
    if (!o.Get("required").Bool()) part = "[" + part + "]";
    line += (line.empty() ? "" : " ") + part;
  }
  return line;
}

}  // namespace

// The verbs State reports on. The list is wider than what verbsOf can give: music, sfx,
// image-search and web-search get no models from ModelsFor, so with its map they come out as null.
const std::vector<std::string>& providerVerbs() {
  static const std::vector<std::string> v{"tts",          "music", "sfx",       "asr",       "image",
                                          "image-search", "video", "translate", "web-search"};
  return v;
}

// Stated capabilities replace the guess from category and name entirely. Unknown ones add nothing,
// so {"embedding"} gives no verb at all, while {"TEXT", "Image", "text"} gives translate and
// image, each once and in the order first met.
std::vector<std::string> verbsOf(const home::CatalogEntry& e) {
  if (e.Capabilities.empty()) return {verbOfCategory(e)};
  static const std::pair<const char*, const char*> caps[] = {
      {"asr", "asr"}, {"tts", "tts"}, {"text", "translate"}, {"image", "image"}, {"video", "video"}};
  std::vector<std::string> out;
  for (const auto& c : e.Capabilities)
    for (const auto& [cap, verb] : caps)
      if (AsciiLower(c) == cap && std::find(out.begin(), out.end(), verb) == out.end()) out.push_back(verb);
  return out;
}

ModelsByVerb ModelsFor(const std::vector<home::CatalogEntry>& catalog) {
  ModelsByVerb m;
  for (const auto& e : catalog) {
    if (e.ID.empty()) continue;
    // A model with several verbs is listed under each of them, and one without a label shows its
    // id. A verb enters the map only together with a model.
    for (const auto& v : verbsOf(e)) m[v].push_back({e.ID, e.Label.empty() ? e.ID : e.Label});
  }
  return m;
}

Result<jsval::Value> Catalog(std::string_view verb, bool connected, const ModelsByVerb& models,
                             const Choices& choices) {
  if (!verb.empty() && !DefOf(verb))
    return Fail(usage("there is no " + std::string(verb) + "; there is " + verbNames()));
  // The models are looked up under the verb that supplies them, but the person's choice under the
  // verb's own name: voice needs tts models, yet a choice stored for tts does not switch voice
  // off.
  auto runs = [&](const VerbDef& d) {
    return connected && hasModels(models, modelVerbOf(d.Name)) && HomeServes(choices, d.Name);
  };
  jsval::Array listed;
  std::vector<std::string> missing;
  for (const auto& d : Verbs()) {
    if (!verb.empty() && d.Name != verb) continue;
    bool ok = runs(d);
    if (!ok) missing.push_back(d.Name);
    // A verb asked for by name is listed even when it cannot run, so its options can still be
    // shown; the note then says it is not connected.
    if (ok || !verb.empty()) listed.push_back(verbObj(d));
  }
  Value out = Value::NewObject();
  // Must be worked out before listed is moved into the result below.
  bool none = verb.empty() && listed.empty();
  out.Set("verbs", Value::NewArray(std::move(listed)));
  // The general note appears only when all verbs were asked for and none can run. Otherwise the
  // note names the missing ones, or is null when there are none.
  out.Set("note", none              ? str(nothingNote())
                  : missing.empty() ? Value::NewNull()
                                    : str(notConnected(missing)));
  out.Set("services", str(std::string(kServices)));
  return out;
}

Result<std::string> ListingText(std::string_view listingJSON, bool one) {
  auto v = jsval::Parse(listingJSON);
  if (!v) return Fail(v.error());
  std::string note = v->Get("note").Kind() == jsval::kString ? v->Get("note").Str() : "";
  std::string services = v->Get("services").Kind() == jsval::kString ? v->Get("services").Str() : "";
  std::vector<std::string> lines;
  auto addServices = [&] {
    if (!one && !services.empty()) {
      lines.push_back("");
      lines.push_back(services);
    }
  };
  const auto& verbs = v->Get("verbs").Items();
  // With no verbs there is no heading or table, just the note and the services line.
  if (verbs.empty()) {
    if (!note.empty()) lines.push_back(note);
    addServices();
  } else {
    std::size_t width = 0;
    // The longest name sets the column, so the widths must be known before the first verb line is
    // built.
    for (const auto& d : verbs) width = std::max(width, d.Get("verb").Str().size());
    lines.push_back(
        "frindlewick get <what> [--option value …]   media for this project, saved under assets/");
    lines.push_back("  --yes              the person already agreed to what it spends");
    lines.push_back("");
    for (const auto& d : verbs) {
      std::string name = d.Get("verb").Str();
      // Names are padded to the common width plus two spaces: at width 5, "asr" is followed by
      // four. The min keeps the unsigned subtraction from wrapping.
      std::string line =
          "  " + name + std::string(width - std::min(width, name.size()), ' ') + "  " + d.Get("help").Str();
      if (d.Get("dir").Kind() == jsval::kString) line += " Saved under " + d.Get("dir").Str() + "/.";
      lines.push_back(line);
      auto opts = optionLine(d.Get("options"));
      if (!opts) return Fail(opts.error());
      // Two spaces of indent, the name column and the two-space gap make width + 4, which puts the
      // options right under the help text.
      lines.push_back(std::string(width + 4, ' ') + *opts);
    }
    if (!note.empty()) {
      lines.push_back("");
      lines.push_back(note);
    }
    addServices();
  }
  std::string text;
  // Newlines go between lines only; the text ends without one.
  for (std::size_t i = 0; i < lines.size(); i++) text += (i ? "\n" : "") + lines[i];
  return text;
}

jsval::Value State(bool connected, const ModelsByVerb& models, const Choices& choices) {
  static const std::vector<std::string> modelVerbs{"tts", "asr", "image", "video", "translate"};
  ModelsByVerb none;
  // Signed out, an empty map stands in for the models, so the provider lists none and each verb
  // below becomes null.
  const ModelsByVerb& m = connected ? models : none;
  Value provider = Value::NewObject(), verbs = Value::NewArray(), lists = Value::NewObject();
  for (const auto& v : modelVerbs) {
    if (!hasModels(m, v)) continue;
    verbs.Append(str(v));
    Value list = Value::NewArray();
    for (const auto& md : m.at(v)) {
      Value one = Value::NewObject();
      one.Set("id", str(md.ID));
      one.Set("name", str(md.Name));
      list.Append(one);
    }
    lists.Set(v, list);
  }
  provider.Set("id", str("home"));
  provider.Set("name", str(std::string(kProduct)));
  provider.Set("verbs", verbs);
  provider.Set("models", lists);
  provider.Set("keysUrl", str(""));
  provider.Set("env", str(""));
  provider.Set("envKey", Value::NewBool(false));
  provider.Set("keyless", Value::NewBool(true));
  provider.Set("source", connected ? str("file") : Value::NewNull());
  provider.Set("last4", Value::NewNull());
  Value use = Value::NewObject(), model = Value::NewObject();
  for (const auto& v : providerVerbs()) {
    if (!connected || !hasModels(m, v) || !HomeServes(choices, v)) {
      use.Set(v, Value::NewNull());
      model.Set(v, Value::NewNull());
      continue;
    }
    const auto& list = m.at(v);
    // The first model in catalog order is the default. A stored choice counts only while the
    // account still offers it: with v1 and v2 on offer, "v2" is kept but "gone" gives v1.
    std::string id = list.front().ID;
    if (auto it = choices.Model.find(v); it != choices.Model.end())
      for (const auto& md : list)
        if (md.ID == it->second) id = md.ID;
    use.Set(v, str("home"));
    model.Set(v, str(id));
  }
  Value out = Value::NewObject();
  out.Set("providers", Value::NewArray({provider}));
  out.Set("use", use);
  out.Set("model", model);
  out.Set("custom", Value::NewArray());
  return out;
}

Choices ReadChoices(const fs::path& dir) {
  Choices c;
  auto text = ReadFile(dir / "providers.json");
  if (!text) return c;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return c;
  auto readMap = [&](std::string_view key, std::map<std::string, std::string>& into) {
    Value m = v->Get(key);
    if (m.Kind() != jsval::kObject) return;
    // An entry that is not a string is skipped without losing its neighbours. An empty string is
    // kept, since for use it means switched off, unlike a missing key.
    for (const auto& mem : m.Members())
      if (mem.val.Kind() == jsval::kString) into[mem.key] = mem.val.Str();
  };
  readMap("use", c.Use);
  readMap("model", c.Model);
  return c;
}

Status WriteChoices(const fs::path& dir, const Choices& c) {
  auto mapJSON = [](const std::map<std::string, std::string>& m) {
    Value o = Value::NewObject();
    // The map iterates in key order, which is what keeps the file's keys sorted.
    for (const auto& [k, v] : m) o.Set(k, str(v));
    return o;
  };
  Value all = Value::NewObject();
  all.Set("use", mapJSON(c.Use));
  all.Set("model", mapJSON(c.Model));
  std::error_code ec;
  // Creates missing parents too; a directory that already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return Fail(Error("mkdir " + dir.string() + ": " + ec.message()));
  return WriteFileAtomic(dir / "providers.json", jsval::Indent(jsval::Stringify(all)) + "\n", 0600);
}

bool HomeServes(const Choices& c, const std::string& verb) {
  auto it = c.Use.find(verb);
  return it == c.Use.end() || it->second == "home";
}

}  // namespace fw::gen
