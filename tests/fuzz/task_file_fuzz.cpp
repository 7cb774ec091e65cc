// The download task file as it is found on disk: read strictly, or refused with an error the
// store catches; what is read writes back to a text that reads the same again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "downloads/downloads.hpp"

using qm::downloads::read_task_file;
using qm::downloads::TaskState;
using qm::downloads::write_task_file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<qm::downloads::TaskMeta> tasks;
  try {
    tasks = read_task_file(text);
  } catch (const std::exception &) {
    return 0; // the store starts empty and replaces the file on its next save
  }
  for (const auto &t : tasks) {
    const auto s = static_cast<uint8_t>(t.state);
    QM_FUZZ_CHECK(s <= static_cast<uint8_t>(TaskState::Failed));
  }
  const std::string written = write_task_file(tasks);
  std::vector<qm::downloads::TaskMeta> again;
  try {
    again = read_task_file(written);
  } catch (const std::exception &e) {
    QM_FUZZ_CHECK(!"a written task file reads back");
  }
  QM_FUZZ_CHECK(again == tasks);
  QM_FUZZ_CHECK(write_task_file(again) == written);
  return 0;
}
