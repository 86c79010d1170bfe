#pragma once
// The real runtime: Qt 6 Widgets and WebEngine.

#include <memory>

#include "pelu/framework/definition.h"

namespace pelu::fw::qt {

class QtRuntime final : public Runtime {
 public:
  // Must be constructed on the process's main thread before any other Qt object.
  QtRuntime(int argc, char** argv);
  ~QtRuntime() override;

  std::expected<void, std::string> build(AppDefinition definition, AppConfig config) override;
  int run(RunEventHandler handler) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::fw::qt
