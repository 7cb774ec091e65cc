#pragma once
#include <string>
#include <string_view>

namespace qm::assets {

// The MIME type of a file from its leading bytes alone; empty when nothing is recognised
// or the bytes look like plain text.
std::string sniff_content_type(std::string_view head);

// The MIME type from the last dot-separated part of a name (text/html when unknown).
std::string content_type_from_extension(std::string_view name);

// A file's type as the page schemes answer it: ".svg" by its name, otherwise its content
// first and its name second.
std::string content_type_for(std::string_view name, std::string_view head);

} // namespace qm::assets
