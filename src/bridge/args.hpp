#pragma once
// Reading a native command's JSON arguments, with the messages the page receives. The reader
// and its conversions are common/json_args.hpp's; this is the shell's wording of them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/command_error.hpp"
#include "common/json_args.hpp"

namespace qm {

// The JSON reader's complaint about one value; Args words it for the page.
using json_args::TypeMismatch;

namespace json_read {
// Strict conversions: no number becomes a string, no negative or fractional number an
// unsigned integer. Their complaints name values as the shell's commands do ("integer `3`",
// "a sequence", "expected f64").
inline std::string string(const nlohmann::json &v) { return json_args::string(v); }
inline bool boolean(const nlohmann::json &v) { return json_args::boolean(v); }
inline uint64_t u64(const nlohmann::json &v) { return json_args::u64(v); }
inline double number(const nlohmann::json &v) { return json_args::number(v); }
inline std::vector<std::string> strings(const nlohmann::json &v) { return json_args::strings(v); }
inline std::map<std::string, std::string> string_map(const nlohmann::json &v) { return json_args::string_map(v); }
inline const nlohmann::json &array(const nlohmann::json &v) { return json_args::array(v); }
inline std::string describe(const nlohmann::json &v) { return json_args::describe(v); }
} // namespace json_read

// A command's arguments by key. A complaint reads "invalid args `<key>` for command
// `<command>`: <complaint>", a missing key's "command <command> missing required key <key>".
class Args {
 public:
  // With null_is_absent a null argument counts as missing, as for the built-in functions.
  Args(const nlohmann::json &args, std::string_view command, bool null_is_absent = false);

  // Reads a required key with one of the conversions.
  template <class F> decltype(auto) get(const char *key, F read) const {
    return reader_.get(std::string_view(key), read);
  }
  // Absent or null is no value.
  template <class F> auto optional(const char *key, F read) const {
    return reader_.optional(std::string_view(key), read);
  }
  // The value, or nullptr when absent (or null, with null_is_absent).
  const nlohmann::json *find(const char *key) const { return reader_.find(std::string_view(key)); }
  // A complaint of the command's own about a key, worded as the others.
  [[noreturn]] void refuse(const char *key, const std::string &complaint) const {
    reader_.refuse(std::string_view(key), complaint);
  }

 private:
  json_args::Reader reader_;
};

} // namespace qm
