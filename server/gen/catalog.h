// What media can be made right now and with which models: the account's catalog sorted into models
// per verb, the listing of the verbs that can run (JSON for the editor, text for the get command),
// the provider state the editor's settings show, and the person's choices in providers.json.
//   auto models = gen::ModelsFor(*client.Catalog(ctx));
//   auto listing = gen::Catalog("", connected, models, choices);
//   std::string text = *gen::ListingText(jsval::Stringify(*listing), false);
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gen/errors.h"
#include "home/home.h"
#include "jsval/value.h"

namespace fw::gen {

using ModelsByVerb = std::map<std::string, std::vector<Model>>;

// The person's provider and model per verb.
struct Choices {
  std::map<std::string, std::string> Use;    // verb to provider id ("home"; anything else turns it off)
  std::map<std::string, std::string> Model;  // verb to model id
};
// Whether the account serves the verb by the person's choice: no choice made, or "home". A stored
// empty provider is the verb switched off.
bool HomeServes(const Choices& c, const std::string& verb);

inline constexpr std::string_view kServices =
    "Media here is made by Frindlewick and paid from the person's Frindlewick credits.";

// The models per verb, each list in catalog order; entries without an id are skipped.
ModelsByVerb ModelsFor(const std::vector<home::CatalogEntry>& catalog);
// The listing {verbs, note, services} for `verb` ("" for all). Errors: code 2 for a verb not in
// the table.
Result<jsval::Value> Catalog(std::string_view verb, bool connected, const ModelsByVerb& models,
                             const Choices& choices);
// The text listing of a listing's JSON (`one`: for a single verb, without the services line).
// Errors: JSON that does not parse; "options 应是对象" for options neither object nor null.
Result<std::string> ListingText(std::string_view listingJSON, bool one);
// The provider state {providers, use, model, custom}.
jsval::Value State(bool connected, const ModelsByVerb& models, const Choices& choices);
// The choices in dir/providers.json; none when it is missing or broken. Never fails.
Choices ReadChoices(const std::filesystem::path& dir);
// Writes dir/providers.json atomically (mode 0600, keys sorted, two-space indent, final newline).
// Errors: the failing step; the old file then stays as it was.
Status WriteChoices(const std::filesystem::path& dir, const Choices& c);

}  // namespace fw::gen
