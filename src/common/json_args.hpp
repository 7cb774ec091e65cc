#pragma once
// Reading a command's JSON arguments: strict conversions, and a reader that finds an argument
// by key or by position and words every complaint in its caller's own message forms. The
// shell's commands (bridge/args.hpp), its built-in functions and the nearby module read their
// arguments with it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/command_error.hpp"

namespace qm::json_args {

// How complaints name values and what the conversions expect. The defaults are the shell's
// commands' words ("integer `3`", "a sequence", "f64").
struct Wording {
  bool number_kinds = true;            // "integer `3`" and "floating point `1.5`"; else "number `3`"
  const char *sequence = "a sequence"; // an array
  const char *map = "a map";           // an object
  const char *number = "f64";          // what `number` expects
  const char *strings = "a sequence";  // what `strings` expects
};

// "null", "boolean `true`", "string \"x\"", "integer `3`", "a sequence", ...
std::string describe(const nlohmann::json &v, const Wording &w = {});

// A conversion's complaint about one value, such as "invalid type: null, expected a string".
// It never reaches the page as it is: a reader words it into its caller's message.
struct TypeMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "invalid type: <value>, expected <what>" and "invalid value: <value>, expected <what>".
[[noreturn]] void invalid_type(const nlohmann::json &v, std::string_view expected, const Wording &w = {});
[[noreturn]] void invalid_value(const nlohmann::json &v, std::string_view expected, const Wording &w = {});

// Strict conversions: no number becomes a string, no negative or fractional number an
// unsigned integer. Each throws TypeMismatch.
std::string string(const nlohmann::json &v, const Wording &w = {});
bool boolean(const nlohmann::json &v, const Wording &w = {});
uint64_t u64(const nlohmann::json &v, const Wording &w = {});
double number(const nlohmann::json &v, const Wording &w = {});
std::vector<std::string> strings(const nlohmann::json &v, const Wording &w = {});
std::map<std::string, std::string> string_map(const nlohmann::json &v, const Wording &w = {});
const nlohmann::json &array(const nlohmann::json &v, const Wording &w = {});
const nlohmann::json &object(const nlohmann::json &v, const Wording &w = {});

// Where an argument sits: a key of the argument object, or a position (from 0) in the
// argument array.
using Slot = std::variant<std::string_view, size_t>;

// The message forms of one family of commands; each becomes a CommandError's text.
struct Messages {
  // For an argument that is not there (and, with null_is_absent, one that is null).
  std::function<std::string(const Slot &)> missing;
  // For an argument a conversion refused, from the conversion's complaint.
  std::function<std::string(const Slot &, const std::string &complaint)> refused;
  bool null_is_absent = false;
};

class Reader {
 public:
  Reader(const nlohmann::json &args, Messages messages) : args_(args), messages_(std::move(messages)) {}

  // The argument, or nullptr when it is absent (or null, with null_is_absent).
  const nlohmann::json *find(const Slot &slot) const;

  // A required argument through one of the conversions (or any function of the value that
  // throws TypeMismatch); throws CommandError in the caller's words.
  template <class F>
  auto get(const Slot &slot, F read) const -> decltype(read(std::declval<const nlohmann::json &>())) {
    const nlohmann::json *v = find(slot);
    if (!v) throw CommandError(messages_.missing(slot));
    return convert(slot, *v, read);
  }

  // Absent or null is no value; anything else is read as get reads it.
  template <class F>
  auto optional(const Slot &slot, F read) const
      -> std::optional<std::decay_t<decltype(read(std::declval<const nlohmann::json &>()))>> {
    const nlohmann::json *v = find(slot);
    if (!v || v->is_null()) return std::nullopt;
    return convert(slot, *v, read);
  }

  // A complaint of the caller's own about an argument, in its message form.
  [[noreturn]] void refuse(const Slot &slot, const std::string &complaint) const {
    throw CommandError(messages_.refused(slot, complaint));
  }

 private:
  template <class F> auto convert(const Slot &slot, const nlohmann::json &v, F read) const -> decltype(read(v)) {
    try {
      return read(v);
    } catch (const TypeMismatch &e) {
      refuse(slot, e.what());
    }
  }

  const nlohmann::json &args_;
  Messages messages_;
};

} // namespace qm::json_args
