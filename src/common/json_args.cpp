/*
 * Converts JSON values to C++ types without coercion and looks up the arguments they come from. A
 * conversion tests the stored kind first and, on a mismatch, throws a TypeMismatch whose text
 * describe builds from the value and the caller's Wording. Reader::find only locates a value;
 * Reader's templates then run the conversion.
 */
#include "common/json_args.hpp"

namespace qm::json_args {

using nlohmann::json;

std::string describe(const json &v, const Wording &w) {
  switch (v.type()) {
  case json::value_t::null: return "null";
  case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case json::value_t::string: return "string " + v.dump();
  case json::value_t::array: return w.sequence;
  case json::value_t::object: return w.map;
  case json::value_t::number_integer:
  case json::value_t::number_unsigned: return (w.number_kinds ? "integer `" : "number `") + v.dump() + "`";
  case json::value_t::number_float: return (w.number_kinds ? "floating point `" : "number `") + v.dump() + "`";
  default: return w.number_kinds ? "a value" : "number `" + v.dump() + "`";
  }
}

void invalid_type(const json &v, std::string_view expected, const Wording &w) {
  throw TypeMismatch("invalid type: " + describe(v, w) + ", expected " + std::string(expected));
}

void invalid_value(const json &v, std::string_view expected, const Wording &w) {
  throw TypeMismatch("invalid value: " + describe(v, w) + ", expected " + std::string(expected));
}

std::string string(const json &v, const Wording &w) {
  if (!v.is_string()) invalid_type(v, "a string", w);
  return v.get<std::string>();
}

bool boolean(const json &v, const Wording &w) {
  if (!v.is_boolean()) invalid_type(v, "a boolean", w);
  return v.get<bool>();
}

// nlohmann parses 3 as unsigned, -3 as a signed integer and 3.0 as a float, so -3 is an invalid
// value and 3.0 an invalid type. The unsigned test comes first because is_number_integer accepts
// unsigned numbers too.
uint64_t u64(const json &v, const Wording &w) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) invalid_value(v, "u64", w);
  invalid_type(v, "u64", w);
}

double number(const json &v, const Wording &w) {
  if (!v.is_number()) invalid_type(v, w.number, w);
  return v.get<double>();
}

std::vector<std::string> strings(const json &v, const Wording &w) {
  if (!v.is_array()) invalid_type(v, w.strings, w);
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first bad element ends the reading and is the one described: ["a", 3] complains of the 3.
  for (const auto &e : v) out.push_back(string(e, w));
  return out;
}

std::map<std::string, std::string> string_map(const json &v, const Wording &w) {
  if (!v.is_object()) invalid_type(v, "a map", w);
  std::map<std::string, std::string> out;
  for (const auto &[k, e] : v.items()) out.emplace(k, string(e, w));
  return out;
}

const json &array(const json &v, const Wording &w) {
  if (!v.is_array()) invalid_type(v, "a sequence", w);
  return v;
}

const json &object(const json &v, const Wording &w) {
  if (!v.is_object()) invalid_type(v, "a map", w);
  return v;
}

// A key against an array, or a position against an object, counts as absent, not as a type error.
// The result points into args_.
const json *Reader::find(const Slot &slot) const {
  const json *v = nullptr;
  if (const auto *key = std::get_if<std::string_view>(&slot)) {
    if (args_.is_object())
      if (auto it = args_.find(*key); it != args_.end()) v = &*it;
  } else {
    const size_t i = std::get<size_t>(slot);
    if (args_.is_array() && i < args_.size()) v = &args_[i];
  }
  // Otherwise a null is handed back: get passes it to the conversion, while optional makes it no
  // value.
  if (v && messages_.null_is_absent && v->is_null()) return nullptr;
  return v;
}

} // namespace qm::json_args
