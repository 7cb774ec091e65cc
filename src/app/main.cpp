/*
 * Hands the command line to the shell, then runs the program.
 */
#include "platform/gtk/process_args.hpp"
#include "app/run.hpp"

int main(int argc, char **argv) {
  qm::shell::set_process_args(argc, argv);
  qm::run();
}
