// The inner steps behind agenttools's public headers, shared by its sources and its tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agenttools/agenttools.h"
#include "jsval/value.h"

namespace fw::agenttools {

// The input schema (an object with a non-null `type`) without the `yes` property, as JSON.
std::string dropYesProperty(const jsval::Value& schema);
// The arguments without a top-level `yes`; anything but a JSON object comes back unchanged.
std::string stripYes(std::string_view args);
// The text without its "Studio:" lines that carry "key=" (leading blanks and tabs allowed).
std::string dropKeyLines(std::string_view text);
// The options of an elicitation's requested schema: one per properties.answer.enum text, then one
// per properties.answer.oneOf {const, title}; nothing when there are none.
std::optional<std::vector<agent::QuestionOption>> schemaOptions(const jsval::Value& schema);

}  // namespace fw::agenttools
