#pragma once
// The web client compiled into the program. The definitions are generated at build time
// from the exported client (pack_assets).
#include "web_assets/asset_table.hpp"

#include <span>
#include <string_view>

namespace qm::assets {

extern const AssetTable WEB_ASSETS;

// "'sha256-<base64>'" of every script of the table, in ascending byte order; for a content
// security policy, which the program does not set.
extern const std::span<const std::string_view> WEB_SCRIPT_HASHES;

// Hashes of inline scripts of the HTML pages; the client has none.
extern const std::span<const std::string_view> WEB_INLINE_SCRIPT_HASHES;

} // namespace qm::assets
