#pragma once
// The I/O block body of a process tap: mixes CoreAudio's input buffer list down to
// one mono chunk and sends it into the chunk channel without waiting.
//
// Thread: CoreAudio's real-time I/O thread, one cycle at a time. It takes no lock,
// never waits and allocates nothing: the mixdown goes into the context's scratch
// buffer and the send copies it into a recycled channel slot. A full channel costs
// one `dropped` per cycle; a disconnected channel drops silently.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/platform/coreaudio.h"

namespace pelu::audio_capture::macos {

struct TapIoContext {
  TapIoContext(ChunkSender sender_, std::shared_ptr<std::atomic<std::uint64_t>> dropped_,
               bool non_interleaved_)
      : sender(std::move(sender_)),
        dropped(std::move(dropped_)),
        non_interleaved(non_interleaved_),
        scratch(std::make_unique<float[]>(kMaxChunkSamples)) {}

  ChunkSender sender;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  bool non_interleaved;
  std::unique_ptr<float[]> scratch;  // kMaxChunkSamples samples
};

// Mono samples that the buffer list yields (0: send nothing).
std::size_t tap_mixdown_frames(const platform::AudioBufferList* input, bool non_interleaved);
// Writes mono samples [begin, begin + count) of the mixdown to `out`.
void tap_mixdown(const platform::AudioBufferList* input, bool non_interleaved, std::size_t begin,
                 std::size_t count, float* out);

void tap_ioproc(TapIoContext& context, const platform::AudioBufferList* input);

}  // namespace pelu::audio_capture::macos
