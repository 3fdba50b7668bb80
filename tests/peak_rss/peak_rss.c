/* peak_rss REPORT PROGRAM ARGS...: runs PROGRAM and writes its peak resident
 * set size in KiB to the file REPORT, then ends as PROGRAM ended (its exit
 * status, or the same signal).
 *
 * A test process cannot measure this itself: a child that it spawns starts
 * on the test's own (large) address space, and the kernel's peak for the
 * child keeps that start. This program is small when it forks, so the peak
 * it reads is the program's own. (A limit such as RLIMIT_AS would not do:
 * an AddressSanitizer build reserves terabytes of address space.) */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_rss REPORT PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("peak_rss: fork");
    return 2;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("peak_rss: wait");
      return 2;
    }
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) {
    perror("peak_rss: report");
    return 2;
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
