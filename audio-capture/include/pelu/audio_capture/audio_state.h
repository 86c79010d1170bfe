#pragma once
// The holder of the program's single CaptureSupervisor, registered by the
// framework as managed state. Releasing it stops a running capture with Shutdown.
//
// Thread safety: the supervisor it holds may be used from any thread.

#include <memory>

#include "pelu/audio_capture/capture_supervisor.h"

namespace pelu::audio_capture {

class AudioState {
 public:
  // A supervisor around the backend: no listener, generation 0, idle.
  explicit AudioState(std::unique_ptr<CaptureBackend> backend);
  ~AudioState();
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  CaptureSupervisor& supervisor() const { return *supervisor_; }
  const std::shared_ptr<CaptureSupervisor>& shared_supervisor() const { return supervisor_; }

 private:
  std::shared_ptr<CaptureSupervisor> supervisor_;
};

}  // namespace pelu::audio_capture
