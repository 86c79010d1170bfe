// Process entry: prepares the process, then hands in the real runtime and the
// platform services and runs the shell.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelu/app/stack_guard.h"
#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/shell/run.h"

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

int shell_main(int argc, char** argv) {
  pelu::fw::qt::QtRuntime runtime(argc, argv);
  pelu::platform::FileManagedPreferences prefs;
  // This platform has no CoreAudio: the simulated one stands in, with its
  // real-time driver running the I/O cycles of its devices.
  pelu::platform::sim::SimCoreAudio coreaudio;
  coreaudio.start_realtime_driver();
  pelu::platform::sim::SimOsVersion os_version;
  int code = pelu::shell::run_app({&runtime, &prefs, &coreaudio, &os_version});
  coreaudio.stop_realtime_driver();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  reopen_standard_descriptors();
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "fatal runtime error: cannot ignore SIGPIPE\n");
    std::abort();
  }
  pelu::app::install_stack_overflow_handler();
  pthread_setname_np(pthread_self(), "main");
  return shell_main(argc, argv);
}
