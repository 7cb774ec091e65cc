/*
 * Supplies the JSON reader behind Args with callbacks that word its complaints, naming command and
 * key.
 */
#include "bridge/args.hpp"

namespace qm {

namespace {

json_args::Messages messages(std::string command, bool null_is_absent) {
  // Needs a slot holding a string_view, which Args ensures by wrapping each key.
  auto key = [](const json_args::Slot &slot) { return std::string(std::get<std::string_view>(slot)); };
  // Captures by value, since the callbacks outlive this call.
  auto refused = [command, key](const json_args::Slot &slot, const std::string &complaint) {
    return "invalid args `" + key(slot) + "` for command `" + command + "`: " + complaint;
  };
  // Nests inside the general wording: "invalid args `id` for command `open`: command open missing
  // required key id".
  auto missing = [command, key, refused](const json_args::Slot &slot) {
    return refused(slot, "command " + command + " missing required key " + key(slot));
  };
  return {missing, refused, null_is_absent};
}

} // namespace

Args::Args(const nlohmann::json &args, std::string_view command, bool null_is_absent)
    : reader_(args, messages(std::string(command), null_is_absent)) {}

} // namespace qm
