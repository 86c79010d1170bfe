// The single-instance claim: many starts at once leave exactly one instance, and
// every other start hands its message to it.

#include "single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "pelu/test/temp_dir.h"

namespace pelu::fw::test {
namespace {

namespace fs = std::filesystem;
using qt::SingleInstance;

// One line from the descriptor, waiting at most kWait for it; empty at the end
// or when the wait is over.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return line;
    char c;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

// A started claimer; one that is still running when it goes out of scope is
// killed, so that a failed round leaves nothing behind.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string name;

  Child() = default;
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        out(std::exchange(other.out, -1)),
        name(std::move(other.name)) {}
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Waits for the end, at most kWait; the exit status, or -1 when it had to be
  // killed.
  int reap() {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ready{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && ::poll(&ready, 1, static_cast<int>(kWait.count())) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(pid, SIGKILL);
    int status = -1;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Child spawn_claimer(const fs::path& folder, int gate, const std::string& name, int expected) {
  Child child;
  child.name = name;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, gate, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = PELU_INSTANCE_CLAIMER;
  std::string socket = (folder / "pelu.sock").string();
  std::string lock = (folder / "pelu.lock").string();
  std::string count = std::to_string(expected);
  std::string message = name;
  char* argv[] = {program.data(), socket.data(), lock.data(),
                  message.data(), count.data(),  nullptr};
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  child.out = out[0];
  return child;
}

TEST(SingleInstance, ManyStartsAtOnceLeaveExactlyOneInstanceThatHearsAllOthers) {
  constexpr int kStarts = 8;
  for (int round = 0; round < 10; ++round) {
    pelu::test::TempDir dir("pelu-instance-test");
    const fs::path& folder = dir.path();
    ASSERT_FALSE(folder.empty());
    // A stale socket of an instance that ended must not matter.
    if (round % 2 == 1) std::ofstream(folder / "pelu.sock") << "";
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<Child> children;
    children.reserve(kStarts);
    for (int i = 0; i < kStarts; ++i) {
      children.push_back(spawn_claimer(folder, gate[0], "start-" + std::to_string(i), kStarts - 1));
      ASSERT_GT(children.back().pid, 0);
    }
    ::close(gate[0]);
    // All children are waiting at the gate; closing it lets them go at once.
    ::close(gate[1]);
    int instances = 0;
    Child* instance = nullptr;
    std::set<std::string> handed_over;
    for (auto& c : children) {
      std::string outcome = read_line(c.out);
      if (outcome == "instance") {
        ++instances;
        instance = &c;
      } else {
        EXPECT_EQ(outcome, "handed-over") << "round " << round << ", " << c.name;
        handed_over.insert(c.name);
      }
    }
    ASSERT_EQ(instances, 1) << "round " << round;
    std::set<std::string> heard;
    for (int i = 0; i < kStarts - 1; ++i) {
      std::string line = read_line(instance->out);
      ASSERT_TRUE(line.starts_with("message ")) << "round " << round << ": " << line;
      heard.insert(line.substr(8));
    }
    EXPECT_EQ(heard, handed_over) << "round " << round;
    for (auto& c : children) EXPECT_EQ(c.reap(), 0) << c.name;
  }
}

TEST(SingleInstance, AHolderThatDoesNotListenMakesTheStartEndNotRunUnguarded) {
  pelu::test::TempDir dir("pelu-instance-test");
  const fs::path& folder = dir.path();
  const std::string lock = (folder / "pelu.lock").string();
  // A process that holds the lock but has no socket (yet).
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  SingleInstance start({(folder / "pelu.sock").string(), lock});
  auto claim = start.claim("hello", std::chrono::milliseconds(200));
  EXPECT_EQ(claim.outcome, SingleInstance::Outcome::Unanswered);
  EXPECT_NE(claim.error.find("does not answer"), std::string::npos) << claim.error;
  EXPECT_FALSE(fs::exists(folder / "pelu.sock"));
  // Once the holder is gone, the next start is the instance.
  ::close(held);
  SingleInstance next({(folder / "pelu.sock").string(), lock});
  EXPECT_EQ(next.claim("hello", std::chrono::milliseconds(200)).outcome,
            SingleInstance::Outcome::Instance);
}

TEST(SingleInstance, AListenFailureIsAFailedClaim) {
  pelu::test::TempDir dir("pelu-instance-test");
  const fs::path& folder = dir.path();
  // A socket path longer than a Unix socket address can hold.
  const std::string socket = (folder / std::string(200, 's')).string();
  SingleInstance start({socket, (folder / "pelu.lock").string()});
  auto claim = start.claim("hello", std::chrono::milliseconds(200));
  EXPECT_EQ(claim.outcome, SingleInstance::Outcome::Failed);
  EXPECT_NE(claim.error.find("cannot listen"), std::string::npos) << claim.error;
}

TEST(SingleInstance, ALockFileOfAnotherKindIsRefused) {
  pelu::test::TempDir dir("pelu-instance-test");
  const fs::path& folder = dir.path();
  fs::create_symlink(folder / "elsewhere", folder / "pelu.lock");
  SingleInstance start({(folder / "pelu.sock").string(), (folder / "pelu.lock").string()});
  EXPECT_EQ(start.claim("hello", std::chrono::milliseconds(200)).outcome,
            SingleInstance::Outcome::Failed);
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace pelu::fw::test
