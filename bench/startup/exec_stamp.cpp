// Notes the wall-clock moment it runs, in milliseconds, in the file $QM_EXEC_STAMP, then becomes
// $QM_EXEC_TARGET with its own arguments: the moment of the exec as the started program would
// see it, without the time of whatever started it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int, char **argv) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char *stamp = std::getenv("QM_EXEC_STAMP"), *target = std::getenv("QM_EXEC_TARGET");
  if (!stamp || !target) {
    std::fputs("exec_stamp: QM_EXEC_STAMP and QM_EXEC_TARGET must be set\n", stderr);
    return 2;
  }
  if (FILE *f = std::fopen(stamp, "w")) {
    std::fprintf(f, "%.3f\n", static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
    std::fclose(f);
  }
  argv[0] = const_cast<char *>(target);
  execv(target, argv);
  std::perror("exec_stamp: exec");
  return 127;
}
