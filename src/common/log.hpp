#pragma once
// The program's one log, on standard error. Lines read "[quillmar] <level>: <message>", or
// are written as they are (plain).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::log {

enum class Level { debug, info, error, plain };

// Debug lines are written only when QUILLMAR_LOG=debug is set; the others always.
void debug(std::string_view message);
void info(std::string_view message);
void error(std::string_view message);
// A line as it is, always written: for messages with a prefix of their own ("[mpv] ...",
// "[nearby] ...") or none.
void plain(std::string_view line);

// Whether a debug line would go anywhere, for a caller that would build one for nothing.
bool debug_enabled();

// For tests: while a Capture lives, every line goes to it instead of standard error, debug
// lines included whatever QUILLMAR_LOG says. The newest of nested captures takes the lines.
class Capture {
 public:
  struct Line {
    Level level;
    std::string text; // the message, without the "[quillmar] <level>: " the log would add
    bool operator==(const Line &) const = default;
  };

  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  std::vector<Line> lines() const;
  std::string text() const; // each line's text followed by "\n"
  void clear();

 private:
  friend void write(Level, std::string_view);
  std::vector<Line> lines_; // guarded by the log's lock
  Capture *previous_;
};

} // namespace qm::log
