#include "pelu/app/process_setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pelu/app/stack_guard.h"

namespace pelu::app {
namespace {

// Reopens each closed standard descriptor on /dev/null, so that nothing the
// program opens later takes the place of standard output or error.
void reopen_standard_descriptors() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (null_fd < 0 || fd == 0) {
      int opened = open("/dev/null", O_RDWR);
      if (opened < 0) std::abort();
      if (opened != fd) {
        if (dup2(opened, fd) < 0) std::abort();
        close(opened);
      }
      null_fd = fd;
    } else if (dup2(null_fd, fd) < 0) {
      std::abort();
    }
  }
}

}  // namespace

void prepare_process() {
  reopen_standard_descriptors();
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "fatal runtime error: cannot ignore SIGPIPE\n");
    std::abort();
  }
  install_stack_overflow_handler();
  pthread_setname_np(pthread_self(), "main");
}

}  // namespace pelu::app
