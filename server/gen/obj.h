// A JSON object that keeps its keys in the order they were added, for receipts and for the request
// bodies sent to the model gateway.
//   gen::Obj body;
//   body.Add("model", jsval::Value::NewString(id)).Add("n", jsval::Value::NewNumber(1));
//   auto text = body.JSON();   // {"model":"...","n":1}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::gen {

struct KV {
  std::string K;
  jsval::Value V;
};

struct Obj {
  std::vector<KV> KVs;
  // Appends a pair (a repeated key is kept twice, as written).
  Obj& Add(std::string k, jsval::Value v) {
    KVs.push_back({std::move(k), std::move(v)});
    return *this;
  }
  // The value of the first pair of `k`, or null.
  const jsval::Value* First(std::string_view k) const {
    for (const auto& kv : KVs)
      if (kv.K == k) return &kv.V;
    return nullptr;
  }
  // The compact JSON text, keys in list order and objects inside in their insertion order.
  // Errors: a number that is not finite.
  Result<std::string> JSON() const;
};

}  // namespace fw::gen
