// A native command's arguments as the page sends them: JSON text, read with each of the strict
// conversions. A value is taken exactly when it has the wanted type, and every refusal is the
// one error type with the text the page is shown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/args.hpp"
#include "fuzz.hpp"

namespace {

using nlohmann::json;
namespace jr = qm::json_read;

bool all_strings(const json &v) {
  for (const auto &e : v)
    if (!e.is_string()) return false;
  return true;
}

// Runs one conversion through Args on `key`: get takes a present value of the type, optional
// also takes absence and null as no value; with null_is_absent a null is missing for get too.
// True when get gave a value.
template <class F> bool read_through_args(const json &args, const std::string &key, F read, bool null_is_absent) {
  const std::string command = "fuzz_command";
  const qm::Args a(args, command, null_is_absent);
  const auto it = args.find(key);
  const bool present = it != args.end() && !(null_is_absent && it->is_null());
  const bool none = it == args.end() || it->is_null();
  const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
  const std::string missing = prefix + "command " + command + " missing required key " + key;
  bool got = true;
  try {
    a.get(key.c_str(), read);
    QM_FUZZ_CHECK(present);
  } catch (const qm::CommandError &e) {
    const std::string text = e.what();
    QM_FUZZ_CHECK(present ? text.starts_with(prefix) : text == missing);
    got = false;
  }
  try {
    auto value = a.optional(key.c_str(), read);
    QM_FUZZ_CHECK(value.has_value() == !none);
    QM_FUZZ_CHECK(value.has_value() == got);
  } catch (const qm::CommandError &e) {
    QM_FUZZ_CHECK(!none && !got && std::string_view(e.what()).starts_with(prefix));
  }
  return got;
}

// Each conversion on one value: it succeeds exactly for its type and gives the value back.
void convert(const json &v) {
  QM_FUZZ_CHECK(!jr::describe(v).empty());
  auto refused = [](auto read, const json &value) {
    try {
      read(value);
    } catch (const qm::TypeMismatch &e) {
      QM_FUZZ_CHECK(std::string_view(e.what()).starts_with("invalid "));
      return true;
    }
    return false;
  };
  QM_FUZZ_CHECK(refused(jr::string, v) == !v.is_string());
  if (v.is_string()) QM_FUZZ_CHECK(jr::string(v) == v.get<std::string>());
  QM_FUZZ_CHECK(refused(jr::boolean, v) == !v.is_boolean());
  QM_FUZZ_CHECK(refused(jr::u64, v) == !v.is_number_unsigned());
  if (v.is_number_unsigned()) QM_FUZZ_CHECK(jr::u64(v) == v.get<uint64_t>());
  QM_FUZZ_CHECK(refused(jr::number, v) == !v.is_number());
  QM_FUZZ_CHECK(refused(jr::array, v) == !v.is_array());
  const bool string_list = v.is_array() && all_strings(v);
  QM_FUZZ_CHECK(refused(jr::strings, v) == !string_list);
  if (string_list) QM_FUZZ_CHECK(jr::strings(v).size() == v.size());
  const bool string_object = v.is_object() && all_strings(v);
  QM_FUZZ_CHECK(refused(jr::string_map, v) == !string_object);
  if (string_object) QM_FUZZ_CHECK(jr::string_map(v).size() == v.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // As the bridge reads the page's arguments: text that is not JSON is no arguments at all.
  const json doc = json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  convert(doc);
  if (doc.is_array())
    for (const auto &e : doc) convert(e);
  if (!doc.is_object()) return 0;

  int keys = 0;
  for (const auto &[key, value] : doc.items()) {
    if (++keys > 8) break;
    // Commands name their keys in the code; a name with a NUL cannot be one of them.
    if (key.find('\0') != std::string::npos) continue;
    convert(value);
    for (bool null_is_absent : {false, true}) {
      QM_FUZZ_CHECK(read_through_args(doc, key, jr::string, null_is_absent) == value.is_string());
      QM_FUZZ_CHECK(read_through_args(doc, key, jr::u64, null_is_absent) == value.is_number_unsigned());
      QM_FUZZ_CHECK(read_through_args(doc, key, jr::strings, null_is_absent) ==
                    (value.is_array() && all_strings(value)));
      QM_FUZZ_CHECK(read_through_args(doc, key, jr::string_map, null_is_absent) ==
                    (value.is_object() && all_strings(value)));
    }
  }
  QM_FUZZ_CHECK(!read_through_args(doc, std::string("\x01missing", 8), jr::boolean, false));
  return 0;
}
