// The saved window state as it is found in the data folder: whatever the file holds, reading
// it either gives states or fails with an error the plugin catches, and what it gives is saved
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "fuzz.hpp"
#include "platform/gtk/plugins.hpp"

using qm::shell::WindowStatePlugin;
using State = WindowStatePlugin::State;

namespace {

bool same(const State &a, const State &b) {
  return a.width == b.width && a.height == b.height && a.has_position == b.has_position &&
         (!a.has_position || (a.x == b.x && a.y == b.y)) && a.maximized == b.maximized && a.visible == b.visible &&
         a.decorated == b.decorated && a.fullscreen == b.fullscreen;
}

bool same(const std::map<std::string, State> &a, const std::map<std::string, State> &b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !same(i->second, j->second)) return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::map<std::string, State> states;
  try {
    states = WindowStatePlugin::parse(text);
  } catch (const std::exception &) {
    return 0; // logged, and the windows open as configured
  }
  const std::string saved = WindowStatePlugin::serialize(states);
  std::map<std::string, State> again;
  try {
    again = WindowStatePlugin::parse(saved);
  } catch (const std::exception &) {
    QM_FUZZ_CHECK(!"a saved window state reads back");
  }
  QM_FUZZ_CHECK(same(again, states));
  QM_FUZZ_CHECK(WindowStatePlugin::serialize(again) == saved);
  return 0;
}
