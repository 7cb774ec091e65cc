#pragma once
// Whether a path stays inside a folder (the application data folder, its downloads folder):
// by its text alone, or once the links on the way are followed.
#include <filesystem>
#include <optional>
#include <system_error>

namespace qm::path {

enum class Inside {
  self_or_below,  // the folder itself counts as inside
  strictly_below, // at least one more name below the folder
};

// By the text alone, part by part, so that "/data-old" is not taken for "/data"; an empty part
// (a trailing separator) counts for nothing. Neither path is normalised: "." and ".." are
// compared as names.
bool lexically_inside(const std::filesystem::path &root, const std::filesystem::path &p,
                      Inside how = Inside::self_or_below);

struct Resolution {
  Inside inside = Inside::self_or_below;
  // False: a link as the last part of `p` is not followed (it is checked where it lies).
  bool follow_last = true;
  // True: a path whose links cannot be resolved (a loop, a folder that cannot be read) is
  // compared as written, normalised, rather than refused.
  bool lexical_fallback = false;
};

// `p` with the links of its existing part followed and "." and ".." taken out
// (std::filesystem::weakly_canonical), when it lies inside `root` resolved the same way;
// nothing when it lies outside, or when either cannot be resolved (ec then tells why). A
// relative path is taken from the current folder.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path &root, const std::filesystem::path &p,
                                                    std::error_code &ec, const Resolution &how = {});

} // namespace qm::path
