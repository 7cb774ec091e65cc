#include "common/path.hpp"

namespace qm::path {

namespace fs = std::filesystem;

namespace {

fs::path resolve(const fs::path &p, std::error_code &ec, const Resolution &how) {
  if (!how.follow_last) {
    fs::path parent = resolve(p.parent_path(), ec, {how.inside, true, how.lexical_fallback});
    return ec ? fs::path() : parent / p.filename();
  }
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec && how.lexical_fallback) {
    ec.clear();
    return p.lexically_normal();
  }
  return out;
}

} // namespace

bool lexically_inside(const fs::path &root, const fs::path &p, Inside how) {
  auto q = p.begin();
  for (const auto &part : root) {
    if (part.empty()) continue;
    if (q == p.end() || *q != part) return false;
    ++q;
  }
  if (how == Inside::self_or_below) return true;
  for (; q != p.end(); ++q)
    if (!q->empty()) return true;
  return false;
}

std::optional<fs::path> resolve_inside(const fs::path &root, const fs::path &p, std::error_code &ec,
                                       const Resolution &how) {
  ec.clear();
  const fs::path base = resolve(root, ec, {how.inside, true, how.lexical_fallback});
  if (ec) return std::nullopt;
  fs::path target = resolve(p, ec, how);
  if (ec) return std::nullopt;
  if (!lexically_inside(base, target, how.inside)) return std::nullopt;
  return target;
}

} // namespace qm::path
