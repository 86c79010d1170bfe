#pragma once
// The main window's part in telling dictation about a sign-in.
//
// When the main window goes to the identity server, the dictation state records a
// sign-in round trip; the next finished load of a server page consumes it and
// tells the dictation supervisor that the login changed. The dictation start-up
// registers this state as the view of its shared state; in a run without dictation
// it is not registered and the main window records nothing.
//
// Thread: called on the main thread by the window hooks; implementations keep the
// flag in an atomic.

namespace pelu::shell {

class LoginRoundTrip {
 public:
  virtual ~LoginRoundTrip() = default;
  // Sets the round-trip flag.
  virtual void mark() = 0;
  // Swaps the flag back to false; true when it was set.
  virtual bool take() = 0;
  // Sends the dictation supervisor the message that the login changed.
  virtual void login_changed() = 0;
};

}  // namespace pelu::shell
