/*
 * Builds the JSON form of the questions a tool puts to the person, walking the vectors in order so
 * the output arrays keep that order. A shared helper turns an unset optional string into null, so
 * a reader can tell it from an empty one.
 */
#include "agent/tools.h"

namespace fw::agent {
namespace {

using jsval::Value;

Value optText(const std::optional<std::string>& s) { return s ? Value::NewString(*s) : Value::NewNull(); }

}  // namespace

Value QuestionValue(const Question& q) {
  Value items = Value::NewArray();
  for (const QuestionItem& it : q.Questions) {
    Value o = Value::NewObject();
    o.Set("id", Value::NewString(it.ID));
    o.Set("question", Value::NewString(it.Question));
    o.Set("header", optText(it.Header));
    // A set but empty vector gives [], while an unset one gives null.
    if (it.Options) {
      Value opts = Value::NewArray();
      for (const QuestionOption& op : *it.Options) {
        Value x = Value::NewObject();
        x.Set("label", Value::NewString(op.Label));
        if (!op.Description.empty()) x.Set("description", Value::NewString(op.Description));
        opts.Append(x);
      }
      o.Set("options", opts);
    } else {
      o.Set("options", Value::NewNull());
    }
    o.Set("customId", optText(it.CustomID));
    o.Set("multi", Value::NewBool(it.Multi));
    items.Append(o);
  }
  Value out = Value::NewObject();
  out.Set("message", Value::NewString(q.Message));
  out.Set("questions", items);
  return out;
}

}  // namespace fw::agent
