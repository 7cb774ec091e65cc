// pack_assets [--cache DIR] EXPORT_DIR OUTPUT_CPP
// Compiles the exported web client into the source of the asset table.
#include "web_assets/asset_pack.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace pack = qm::assets::pack;

// Exits with 2 on wrong usage, 1 when the export is missing or packing or writing fails, and 0 on
// success.
int main(int argc, char **argv) {
  pack::PackOptions options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A "--cache" with nothing after it counts as positional, so "EXPORT_DIR OUTPUT_CPP --cache"
    // makes three and ends in the usage message.
    if (arg == "--cache" && i + 1 < argc) options.cache_dir = argv[++i];
    else positional.emplace_back(arg);
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: pack_assets [--cache DIR] EXPORT_DIR OUTPUT_CPP\n");
    return 2;
  }
  const fs::path export_dir = positional[0];
  const fs::path output = positional[1];

  std::error_code ec;
  // The error_code overload returns false for a missing directory; the throwing one could escape,
  // as the try block starts later.
  if (!fs::is_regular_file(export_dir / "index.html", ec)) {
    std::fprintf(stderr,
                 "pack_assets: %s has no index.html: the web client has not been exported there.\n"
                 "Export it first with `make web` (or set QM_WEB_DIST to an exported client).\n",
                 export_dir.c_str());
    return 1;
  }

  try {
    const auto files = pack::read_export(export_dir);
    const auto table = pack::pack_files(files, options);
    const auto source = pack::emit_source(table, pack::script_hashes(files));
    // Opened only once the whole source exists, so a failure in reading or packing leaves an
    // earlier output untouched.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
    // Closing flushes the buffer, so the check below also sees late write errors.
    out.close();
    if (!out) {
      std::fprintf(stderr, "pack_assets: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "pack_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
