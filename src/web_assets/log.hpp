#pragma once
#include <functional>
#include <string>

namespace qm::assets {

enum class LogLevel { Debug, Error };

// Where the serving code reports what it did; the shell routes it to its own log.
using LogFn = std::function<void(LogLevel, const std::string &)>;

} // namespace qm::assets
