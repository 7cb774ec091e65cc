#pragma once
// Whether a path stays inside a folder (the application data folder, its downloads folder):
// by its text alone, or once the links on the way are followed.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/fd.hpp"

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

// How open_beneath finds its way.
enum class Walk {
  // openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has it, else by_part.
  kernel_if_able,
  // One openat with O_NOFOLLOW per part, each from the descriptor of the folder before.
  by_part,
};

// Opens `relative` below the folder open as `dir`, following no link on the way, with open(2)'s
// `flags` for the last part (O_NOFOLLOW and O_CLOEXEC are added). What it opens lies below `dir`
// even when folders on the way are renamed or swapped for links meanwhile, so it can be served
// after a check by path without checking again. `relative` is names joined by single "/": an
// empty, "." or ".." part, or a leading "/", fails with EXDEV; a link on the way fails with
// ELOOP; other failures carry open(2)'s errno. No descriptor on failure (ec then tells why).
UniqueFd open_beneath(int dir, std::string_view relative, int flags, std::error_code &ec,
                      Walk walk = Walk::kernel_if_able);

} // namespace qm::path
