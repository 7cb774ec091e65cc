// Each request looks its file up and decompresses it anew; this compares that path (the page
// scheme's answer) with a bare BrotliDecoderDecompress of the same stream, for the largest
// script and for a file of about 1 KiB, in alternating batches.
#include "../stats.hpp"
#include "web_assets/asset_table.hpp"
#include "web_assets/page_scheme.hpp"
#include "web_assets/web_assets.hpp"

#include <brotli/decode.h>

#include <chrono>
#include <cstdio>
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

// Microseconds per call over a batch of `n` calls of `f`.
template <class F> double per_call_us(int n, F &&f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
}

volatile size_t g_sink = 0;

} // namespace

int main() {
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 15;
  for (int which : {0, 1}) {
    const WebAsset *a = pick(which);
    if (!a) {
      std::fprintf(stderr, "bench_assets: no such asset in the table\n");
      return 1;
    }
    const std::string key(a->key);
    const int n = a->unpacked_size > 100000 ? 20 : 20000;
    auto serve = [&] { g_sink = g_sink + qm::assets::serve_page(WEB_ASSETS, key).body.size(); };
    auto raw = [&] {
      std::string out(a->unpacked_size, '\0');
      size_t size = out.size();
      BrotliDecoderDecompress(a->data.size(), reinterpret_cast<const uint8_t *>(a->data.data()), &size,
                              reinterpret_cast<uint8_t *>(out.data()));
      g_sink = g_sink + size;
    };
    per_call_us(n, serve); // warm-up
    per_call_us(n, raw);
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(per_call_us(n, serve));
      bare.push_back(per_call_us(n, raw));
    }
    std::string what = "page scheme answer for " + key + " (" + std::to_string(a->data.size()) + " -> " +
                       std::to_string(a->unpacked_size) + " bytes), per request";
    qm::bench::compare(what.c_str(), ours, "bare BrotliDecoderDecompress", bare, "us");
  }
  return 0;
}
