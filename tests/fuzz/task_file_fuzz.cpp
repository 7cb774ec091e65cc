// The download task file as it is found on disk: every record that is whole and sound is
// taken, the others are skipped with a line each; what is taken writes back to a text that
// reads the same again, without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "downloads/downloads.hpp"

using qm::downloads::read_task_file;
using qm::downloads::TaskState;
using qm::downloads::write_task_file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto reading = read_task_file(text);
  for (const auto &t : reading.tasks) {
    const auto s = static_cast<uint8_t>(t.state);
    QM_FUZZ_CHECK(s <= static_cast<uint8_t>(TaskState::Failed));
  }
  const std::string written = write_task_file(reading.tasks);
  const auto again = read_task_file(written);
  QM_FUZZ_CHECK(again.faults.empty());
  QM_FUZZ_CHECK(again.tasks == reading.tasks);
  QM_FUZZ_CHECK(write_task_file(again.tasks) == written);
  return 0;
}
