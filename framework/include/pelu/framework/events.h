#pragma once
// Events that the framework raises to the application's handlers.

#include <memory>
#include <optional>
#include <string>

namespace pelu::fw {

// The exit code of a restart request: after the exit, the same program starts
// again with the same arguments.
inline constexpr int kRestartExitCode = 2147483647;

class Preventable {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct RunEvent {
  enum class Kind {
    ExitRequested,  // code: the exit code asked for, none for the system's quit request
    Exit,           // the event loop is about to end
    Reopen,         // the application was activated again while it runs
    Ready,
  } kind = Kind::Ready;
  std::optional<int> code;
  std::shared_ptr<Preventable> prevent = std::make_shared<Preventable>();
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused } kind = Kind::CloseRequested;
  std::string label;
  bool focused = false;  // Focused: gained (true) or lost (false)
  std::shared_ptr<Preventable> prevent = std::make_shared<Preventable>();
};

struct MenuEvent {
  std::string id;
};

}  // namespace pelu::fw
