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

#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/platform/sim/sim_mac.h"
#include "pelu/shell/run.h"
#include "face_ops.h"
#include "sim_control.h"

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

char g_alt_stack[64 * 1024];

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // A fault within a guard page below the stack is a stack overflow.
  static const char msg[] = "\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";
  pthread_attr_t attr;
  void* stack_addr = nullptr;
  size_t stack_size = 0, guard = 0;
  bool overflow = false;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &stack_addr, &stack_size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    auto* addr = static_cast<char*>(info->si_addr);
    auto* low = static_cast<char*>(stack_addr);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    overflow = addr >= low - (guard ? guard : page) - page && addr < low + page;
  }
  if (overflow) {
    ssize_t n = write(2, msg, sizeof msg - 1);
    (void)n;
    std::abort();
  }
  // Not an overflow: restore the default action and let the fault happen again.
  signal(sig, SIG_DFL);
}

void install_stack_overflow_handler() {
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  if (sigaltstack(&ss, nullptr) != 0) std::abort();
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGSEGV, &sa, nullptr) != 0 || sigaction(SIGBUS, &sa, nullptr) != 0) std::abort();
}

int shell_main(int argc, char** argv) {
  pelu::fw::qt::QtRuntime runtime(argc, argv);
  pelu::platform::FileManagedPreferences prefs;
  // This platform has no macOS services: the simulated Mac stands in for them.
  pelu::platform::sim::SimMac mac;
  // Its control side: what a scenario file and the control socket may ask.
  pelu::platform::sim::ControlOps ops;
  pelu::platform::sim::add_control_ops(ops, mac);
  const auto sim_settings = pelu::app::SimSettings::from_environment();
  std::unique_ptr<pelu::app::SimControl> sim_control;
  if (sim_settings.any()) {
    // The test faces of the runtime join the simulated Mac's ops; with the
    // control socket, nothing is really opened.
    auto faces = runtime.enable_test_faces({.open_nothing = sim_settings.control_socket.has_value()});
    pelu::app::add_face_ops(ops, std::move(faces));
    auto started = pelu::app::SimControl::start(sim_settings, ops);
    if (!started) {
      std::fprintf(stderr, "error: %s\n", started.error().c_str());
      return 2;
    }
    sim_control = std::move(*started);
  }
  // The real-time driver runs the I/O cycles of the simulated audio devices.
  mac.coreaudio().start_realtime_driver();
  int code = pelu::shell::run_app({&runtime, &prefs, &mac.coreaudio(), &mac.os_version()});
  mac.coreaudio().stop_realtime_driver();
  sim_control.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  reopen_standard_descriptors();
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "fatal runtime error: cannot ignore SIGPIPE\n");
    std::abort();
  }
  install_stack_overflow_handler();
  pthread_setname_np(pthread_self(), "main");
  return shell_main(argc, argv);
}
