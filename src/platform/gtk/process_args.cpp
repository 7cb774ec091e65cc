/*
 * Holds the arguments in one function-local vector, built at first use and empty until they are
 * set.
 */
#include "platform/gtk/process_args.hpp"

namespace qm::shell {
namespace {
std::vector<std::string> &storage() {
  static std::vector<std::string> args;
  return args;
}
} // namespace

void set_process_args(int argc, char **argv) { storage().assign(argv, argv + argc); }
const std::vector<std::string> &process_args() { return storage(); }

} // namespace qm::shell
