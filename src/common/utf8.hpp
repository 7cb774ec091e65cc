#pragma once
// UTF-8 as the program checks and repairs it: strict (no overlong forms, no surrogates,
// nothing above U+10FFFF); NUL is a character.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm::utf8 {

bool is_valid(std::string_view bytes);

// How many U+FFFD stand for one ill-formed stretch of bytes.
enum class Replace {
  // One for each maximal subpart of an ill-formed sequence, as Unicode (§3.9) and WHATWG
  // recommend: "\xE2\x82" "A" becomes "\uFFFD" "A". NUL stays.
  each_sequence,
  // One for each byte that is not part of a well-formed character, NUL included, as GLib's
  // g_utf8_make_valid does: "\xE2\x82" "A" becomes "\uFFFD\uFFFD" "A", "a\0b" "a\uFFFD" "b".
  each_byte,
};

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string repair(std::string_view bytes, Replace how = Replace::each_sequence);

// The compact JSON text of a value whose strings may hold any bytes: each ill-formed sequence
// in them becomes U+FFFD as repair(each_sequence) does. This is the text the page is sent.
std::string json_text(const nlohmann::json &value);
// The same for a value whose objects keep their keys in the order they were added.
std::string json_text_in_order(const nlohmann::ordered_json &value);

} // namespace qm::utf8
