// UTF-8 checking and repair, which every text from outside goes through, against GLib's: the
// check agrees with g_utf8_validate (NUL being a character here), the repairs are valid text
// that leave valid text alone, the per-byte repair is g_utf8_make_valid's, and the page's JSON
// text carries the per-sequence repair.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "fuzz.hpp"
#include "common/utf8.hpp"

using qm::utf8::Replace;

namespace {

bool glib_valid(std::string_view bytes) {
  // GLib refuses NUL, which is a character here: each run between NULs is checked alone.
  while (true) {
    const auto nul = bytes.find('\0');
    const auto run = bytes.substr(0, nul);
    if (!g_utf8_validate_len(run.data(), run.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    bytes.remove_prefix(nul + 1);
  }
}

std::string glib_make_valid(std::string_view bytes) {
  gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const bool valid = qm::utf8::is_valid(bytes);
  QM_FUZZ_CHECK(valid == glib_valid(bytes));

  const std::string each_sequence = qm::utf8::repair(bytes, Replace::each_sequence);
  QM_FUZZ_CHECK(qm::utf8::is_valid(each_sequence));
  if (valid) QM_FUZZ_CHECK(each_sequence == bytes);
  QM_FUZZ_CHECK(qm::utf8::repair(each_sequence) == each_sequence);

  const std::string each_byte = qm::utf8::repair(bytes, Replace::each_byte);
  QM_FUZZ_CHECK(qm::utf8::is_valid(each_byte) && each_byte.find('\0') == std::string::npos);
  QM_FUZZ_CHECK(each_byte == glib_make_valid(bytes));

  const nlohmann::json page = nlohmann::json::parse(qm::utf8::json_text(std::string(bytes)));
  QM_FUZZ_CHECK(page.is_string() && page.get<std::string>() == each_sequence);
  return 0;
}
