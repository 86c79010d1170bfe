#include "pelu/audio_capture/audio_state.h"

namespace pelu::audio_capture {

AudioState::AudioState(std::unique_ptr<CaptureBackend> backend)
    : supervisor_(CaptureSupervisor::create(std::move(backend))) {}

AudioState::~AudioState() {
  if (supervisor_) supervisor_->stop(StopReason::Shutdown);
}

}  // namespace pelu::audio_capture
