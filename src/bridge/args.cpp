#include "bridge/args.hpp"

#include <cmath>

namespace qm::json_read {

std::string describe(const nlohmann::json &v) {
  switch (v.type()) {
  case nlohmann::json::value_t::null: return "null";
  case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case nlohmann::json::value_t::string: return "string " + v.dump();
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
  case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
  case nlohmann::json::value_t::array: return "a sequence";
  case nlohmann::json::value_t::object: return "a map";
  default: return "a value";
  }
}

namespace {
[[noreturn]] void mismatch(const nlohmann::json &v, const char *expected) {
  throw TypeMismatch("invalid type: " + describe(v) + ", expected " + expected);
}
} // namespace

std::string string(const nlohmann::json &v) {
  if (!v.is_string()) mismatch(v, "a string");
  return v.get<std::string>();
}

bool boolean(const nlohmann::json &v) {
  if (!v.is_boolean()) mismatch(v, "a boolean");
  return v.get<bool>();
}

uint64_t u64(const nlohmann::json &v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) throw TypeMismatch("invalid value: " + describe(v) + ", expected u64");
  mismatch(v, "u64");
}

double number(const nlohmann::json &v) {
  if (!v.is_number()) mismatch(v, "f64");
  return v.get<double>();
}

std::vector<std::string> strings(const nlohmann::json &v) {
  if (!v.is_array()) mismatch(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto &e : v) out.push_back(string(e));
  return out;
}

std::map<std::string, std::string> string_map(const nlohmann::json &v) {
  if (!v.is_object()) mismatch(v, "a map");
  std::map<std::string, std::string> out;
  for (const auto &[k, e] : v.items()) out.emplace(k, string(e));
  return out;
}

const nlohmann::json &array(const nlohmann::json &v) {
  if (!v.is_array()) mismatch(v, "a sequence");
  return v;
}

} // namespace qm::json_read
