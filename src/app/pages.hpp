#pragma once
// What the page meets of the shell: the page scheme answered from the asset table, the
// local-file scheme and the loopback media server over the data folder, and the bridge on every
// web view, whose calls go to the built-in functions and the commands.
#include "local_media/local_files.hpp"
#include "platform/gtk/app.hpp"
#include "web_assets/asset_table.hpp"

namespace qm::pages {

// Sets both schemes' handlers and the page glue; `table` lives as long as the program.
void install(shell::AppBuilder &builder, const assets::AssetTable &table);

// The answers of the two schemes, as the web context sends them.
shell::SchemeAnswer page_answer(const assets::AssetTable &table, const shell::SchemeRequest &request);
shell::SchemeAnswer local_file_answer(const assets::FileScope &scope, const shell::SchemeRequest &request);

} // namespace qm::pages
