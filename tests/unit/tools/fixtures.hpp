#pragma once
// The fixture files, embedded by the build's own embed_text step.
#include <string_view>

namespace qm::test {

extern const std::string_view kAwkward; // fixtures/awkward.txt
extern const std::string_view kEmpty;   // fixtures/empty.txt

} // namespace qm::test
