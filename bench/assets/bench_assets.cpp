// Each request looks its file up and decompresses it anew; these compare that path with a
// bare BrotliDecoderDecompress of the same stream, for the largest script and for a file of
// about 1 KiB.
#include "web_assets/asset_table.hpp"
#include "web_assets/page_scheme.hpp"
#include "web_assets/web_assets.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qm::assets::WEB_ASSETS;
using qm::assets::WebAsset;

const WebAsset *largest_script() {
  const WebAsset *best = nullptr;
  for (size_t i = 0; i < WEB_ASSETS.count; ++i) {
    const WebAsset &a = WEB_ASSETS.entries[i];
    if (a.key.ends_with(".js") && (!best || a.unpacked_size > best->unpacked_size)) best = &a;
  }
  return best;
}

const WebAsset *about_one_kib() {
  const WebAsset *best = nullptr;
  auto distance = [](const WebAsset &a) { return std::labs(static_cast<long>(a.unpacked_size) - 1024); };
  for (size_t i = 0; i < WEB_ASSETS.count; ++i)
    if (!best || distance(WEB_ASSETS.entries[i]) < distance(*best)) best = &WEB_ASSETS.entries[i];
  return best;
}

const WebAsset *pick(int which) { return which == 0 ? largest_script() : about_one_kib(); }

void label(benchmark::State &state, const WebAsset &a) {
  state.SetLabel(std::string(a.key) + " (" + std::to_string(a.data.size()) + " -> " + std::to_string(a.unpacked_size) +
                 " bytes)");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * a.unpacked_size);
}

void BM_LoadAsset(benchmark::State &state) {
  const WebAsset *a = pick(static_cast<int>(state.range(0)));
  if (!a) return state.SkipWithError("no such asset in the table");
  const std::string key(a->key);
  for (auto _ : state) {
    auto body = qm::assets::load_asset(WEB_ASSETS, key);
    benchmark::DoNotOptimize(body);
  }
  label(state, *a);
}

void BM_ServePage(benchmark::State &state) {
  const WebAsset *a = pick(static_cast<int>(state.range(0)));
  if (!a) return state.SkipWithError("no such asset in the table");
  const std::string key(a->key);
  for (auto _ : state) {
    auto r = qm::assets::serve_page(WEB_ASSETS, key);
    benchmark::DoNotOptimize(r);
  }
  label(state, *a);
}

void BM_RawBrotliDecompress(benchmark::State &state) {
  const WebAsset *a = pick(static_cast<int>(state.range(0)));
  if (!a) return state.SkipWithError("no such asset in the table");
  for (auto _ : state) {
    std::string out(a->unpacked_size, '\0');
    size_t size = out.size();
    auto result = BrotliDecoderDecompress(a->data.size(), reinterpret_cast<const uint8_t *>(a->data.data()), &size,
                                          reinterpret_cast<uint8_t *>(out.data()));
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out);
  }
  label(state, *a);
}

void BM_FindAsset(benchmark::State &state) {
  const WebAsset *a = pick(static_cast<int>(state.range(0)));
  if (!a) return state.SkipWithError("no such asset in the table");
  const std::string key(a->key);
  for (auto _ : state) benchmark::DoNotOptimize(qm::assets::find_asset(WEB_ASSETS, key));
  state.SetLabel(key);
}

// Argument 0: the largest script; 1: the file closest to 1 KiB.
BENCHMARK(BM_FindAsset)->Arg(0)->Arg(1);
BENCHMARK(BM_LoadAsset)->Arg(0)->Arg(1);
BENCHMARK(BM_ServePage)->Arg(0)->Arg(1);
BENCHMARK(BM_RawBrotliDecompress)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
