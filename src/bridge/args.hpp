#pragma once
// Reading a native command's JSON arguments, with the messages the page receives.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

// A failure a command answers with; its text is what the page's promise is rejected with.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON reader's complaint about one value.
struct TypeMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace json_read {
// Strict conversions: no number becomes a string, no negative or fractional number an
// unsigned integer.
std::string string(const nlohmann::json &v);
bool boolean(const nlohmann::json &v);
uint64_t u64(const nlohmann::json &v);
double number(const nlohmann::json &v);
std::vector<std::string> strings(const nlohmann::json &v);
std::map<std::string, std::string> string_map(const nlohmann::json &v);
const nlohmann::json &array(const nlohmann::json &v);
std::string describe(const nlohmann::json &v);
} // namespace json_read

class Args {
 public:
  Args(const nlohmann::json &args, std::string_view command) : args_(args), command_(command) {}

  // Reads a required key with one of the json_read conversions.
  template <class F> auto get(const char *key, F read) const -> decltype(read(std::declval<const nlohmann::json &>())) {
    auto it = args_.find(key);
    if (it == args_.end()) throw error(key, "command " + std::string(command_) + " missing required key " + key);
    try {
      return read(*it);
    } catch (const TypeMismatch &e) {
      throw error(key, e.what());
    }
  }

  // Absent or null is no value.
  template <class F>
  auto optional(const char *key, F read) const -> std::optional<decltype(read(std::declval<const nlohmann::json &>()))> {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    try {
      return read(*it);
    } catch (const TypeMismatch &e) {
      throw error(key, e.what());
    }
  }

 private:
  CommandError error(const char *key, const std::string &reason) const {
    return CommandError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
  }
  const nlohmann::json &args_;
  std::string_view command_;
};

} // namespace qm
