// Figures of a program beside its baseline from the same run: medians with the range, never
// the best sample, and the ratio of the medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qm::bench {

inline double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

inline std::string spread(const std::vector<double> &xs, const char *unit, int digits) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "median %.*f %s (min %.*f, max %.*f)", digits, median(xs), unit, digits,
                *std::min_element(xs.begin(), xs.end()), digits, *std::max_element(xs.begin(), xs.end()));
  return buf;
}

// One line: what, the program's samples, the baseline's name and samples, the unit.
inline double compare(const char *what, const std::vector<double> &program, const char *baseline_name,
                      const std::vector<double> &baseline, const char *unit, int digits = 2) {
  double ratio = median(program) / median(baseline);
  std::printf("%s: program %s; %s %s; ratio %.2f over %zu alternating runs\n", what,
              spread(program, unit, digits).c_str(), baseline_name, spread(baseline, unit, digits).c_str(), ratio,
              program.size());
  std::fflush(stdout);
  return ratio;
}

} // namespace qm::bench
