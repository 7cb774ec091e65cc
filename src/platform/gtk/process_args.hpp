#pragma once
#include <string>
#include <vector>

namespace qm::shell {

// The process's arguments, kept by the entry point for the shell's plugins.
void set_process_args(int argc, char **argv);
const std::vector<std::string> &process_args();

} // namespace qm::shell
