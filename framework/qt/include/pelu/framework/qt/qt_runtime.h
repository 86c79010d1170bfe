#pragma once
// The real runtime: Qt 6 Widgets and WebEngine.

#include <memory>

#include "pelu/framework/definition.h"
#include "pelu/framework/qt/test_faces.h"

namespace pelu::fw::qt {

class QtRuntime final : public Runtime {
 public:
  // Must be constructed on the process's main thread before any other Qt object.
  QtRuntime(int argc, char** argv);
  ~QtRuntime() override;

  // Gives this run the test faces of the simulated build (see test_faces.h). Called
  // before build; the faces answer once the application is built and until its
  // teardown.
  std::shared_ptr<TestFaces> enable_test_faces(TestFaceOptions options);

  // The system's hot keys behind the global-shortcut service; without one every
  // registration fails. Called before build.
  void set_hot_key_system(std::shared_ptr<HotKeySystem> system);

  std::expected<void, std::string> build(AppDefinition definition, AppConfig config) override;
  int run(RunEventHandler handler) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::fw::qt
