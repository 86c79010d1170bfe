#pragma once
// Stand-in for Carbon's secure keyboard entry query (IsSecureEventInputEnabled):
// true while some application (a password field) keeps keyboard events to itself.
//
// Thread safety: may be called from any thread.

namespace pelu::platform {

class SecureInput {
 public:
  virtual ~SecureInput() = default;
  virtual bool IsSecureEventInputEnabled() = 0;
};

}  // namespace pelu::platform
