#pragma once
// The two halves of a microphone capture's sample path: the I/O block body on
// CoreAudio's I/O thread, which mixes the input down to one mono chunk and sends
// it into the chunk channel without waiting, and the body of the worker thread
// "pelu-audio-mic", which resamples the chunks to 16,000 Hz, cuts frames of 320
// samples and delivers Frame and Overrun events to the sink.
//
// Threads: mic_ioproc runs on CoreAudio's real-time I/O thread, one cycle at a
// time; it takes no lock, never waits and allocates nothing. mic_worker runs on
// its own thread. They share only the chunk channel and the atomic cells.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/audio_capture/framer.h"
#include "pelu/audio_capture/resampler.h"
#include "pelu/platform/coreaudio.h"

namespace pelu::audio_capture::macos {

// The counters of one capture, shared by the handle, the I/O block and the worker.
struct MicCells {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> io_calls{0};
  std::atomic<std::uint64_t> io_calls_without_input{0};
};

// What the I/O block holds: a sender of the chunk channel, the cells and the
// mixdown's scratch buffer (kMaxChunkSamples samples).
struct MicIoContext {
  MicIoContext(ChunkSender sender_, std::shared_ptr<MicCells> cells_)
      : sender(std::move(sender_)),
        cells(std::move(cells_)),
        scratch(std::make_unique<float[]>(kMaxChunkSamples)) {}

  ChunkSender sender;
  std::shared_ptr<MicCells> cells;
  std::unique_ptr<float[]> scratch;
};

// One I/O cycle: zeroes the output buffers, mixes every usable input buffer (data
// present, channel count above 0, Float32 samples) down to the mean over all their
// channels, counts the call and sends the chunk (a full channel counts one
// dropped chunk; a mixdown longer than one channel slot goes out in pieces). A
// cycle without usable input counts in io_calls_without_input and sends nothing.
void mic_ioproc(MicIoContext& context, const platform::AudioBufferList* input,
                platform::AudioBufferList* output) noexcept;

struct MicWorkerArgs {
  ChunkReceiver receiver;
  std::optional<Resampler> resampler;  // none: the device runs at 16,000 Hz
  std::optional<Framer> framer;        // required
  std::shared_ptr<MicCells> cells;
  CaptureSink sink;
};

// Receives chunks until the wake-up of MicCapture::stop (an empty chunk), or,
// once the stop flag is set, until the channel is empty, or until every sender is
// gone: the chunks queued ahead of the wake-up, captured before the device
// stopped, are all delivered. Then the framer's remainder goes out as one last
// zero-padded frame and the sink is released. The sink's answer is ignored. An
// error thrown by the work (the sink's, memory) is logged ("mic worker failed:
// {}") and ends the worker.
void mic_worker(MicWorkerArgs args) noexcept;

}  // namespace pelu::audio_capture::macos
