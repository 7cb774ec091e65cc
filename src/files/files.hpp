#pragma once
// Small file operations of the page, confined to the application data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "downloads/downloads.hpp"

namespace qm::downloads::files {

// The page's relative path below root; throws CommandError("not a relative path: <path>")
// for "." first, any "..", or a path that leads out of root through a symbolic link.
// follow_last false checks only the folders above the final name (the name may be a link).
std::filesystem::path safe_join(const std::filesystem::path &root, std::string_view path, bool follow_last = true);

uint64_t size(const Downloads &d, std::string_view path);
nlohmann::json read_text(const Downloads &d, std::string_view path); // string or null
nlohmann::json list_dirs(const Downloads &d, std::string_view path); // array of strings
nlohmann::json disk_space(const Downloads &d);                       // {"free","total"} or null
// The changing commands throw CommandError with a plain message.
void ensure_dir(const Downloads &d, std::string_view path);
void write_text(const Downloads &d, std::string_view path, const std::string &text);
void remove(const Downloads &d, std::string_view path);
uint64_t fetch(const Downloads &d, const std::string &url, std::string_view path,
               const std::optional<Headers> &headers);

} // namespace qm::downloads::files
