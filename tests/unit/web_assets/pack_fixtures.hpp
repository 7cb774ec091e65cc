#pragma once
#include "web_assets/asset_pack.hpp"

namespace qm::assets {

// Small fixtures need no top-quality compression.
inline pack::PackOptions quick(unsigned threads = 0) {
  pack::PackOptions options;
  options.quality = 5;
  options.threads = threads;
  return options;
}

} // namespace qm::assets
