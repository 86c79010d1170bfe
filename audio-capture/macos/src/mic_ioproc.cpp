#include <algorithm>
#include <cstring>
#include <limits>

#include "pelu/audio_capture/macos/mic_io.h"

namespace pelu::audio_capture::macos {

using platform::AudioBuffer;
using platform::AudioBufferList;

namespace {

bool usable(const AudioBuffer& buffer) {
  return buffer.mData != nullptr && buffer.mNumberChannels != 0;
}

// Writes frames [begin, begin + count) of the mean over every channel of every
// usable buffer to `out`; each usable buffer holds at least begin + count frames.
void mixdown(const AudioBufferList& input, std::uint32_t total_channels, std::size_t begin,
             std::size_t count, float* out) {
  std::fill(out, out + count, 0.0f);
  for (std::uint32_t b = 0; b < input.mNumberBuffers; ++b) {
    const AudioBuffer& buffer = input.mBuffers[b];
    if (!usable(buffer)) continue;
    const auto* data = static_cast<const float*>(buffer.mData);
    const std::uint32_t c = buffer.mNumberChannels;
    for (std::size_t j = 0; j < count; ++j) {
      const float* frame = data + (begin + j) * c;
      float sum = 0;
      for (std::uint32_t k = 0; k < c; ++k) sum += frame[k];
      out[j] += sum;
    }
  }
  const float scale = 1.0f / float(total_channels);
  for (std::size_t j = 0; j < count; ++j) out[j] *= scale;
}

}  // namespace

void mic_ioproc(MicIoContext& context, const AudioBufferList* input,
                AudioBufferList* output) noexcept {
  if (output && output->mBuffers) {
    for (std::uint32_t b = 0; b < output->mNumberBuffers; ++b) {
      AudioBuffer& buffer = output->mBuffers[b];
      if (buffer.mData) std::memset(buffer.mData, 0, buffer.mDataByteSize);
    }
  }

  std::uint64_t total_channels = 0;
  std::size_t frames = std::numeric_limits<std::size_t>::max();
  bool any = false;
  if (input && input->mBuffers) {
    for (std::uint32_t b = 0; b < input->mNumberBuffers; ++b) {
      const AudioBuffer& buffer = input->mBuffers[b];
      if (!usable(buffer)) continue;
      any = true;
      total_channels += buffer.mNumberChannels;
      frames = std::min<std::size_t>(frames, (buffer.mDataByteSize / 4) / buffer.mNumberChannels);
    }
  }

  MicCells& cells = *context.cells;
  cells.io_calls.fetch_add(1, std::memory_order_relaxed);
  if (!any || total_channels == 0 || total_channels > std::numeric_limits<std::uint32_t>::max() ||
      frames == 0) {
    cells.io_calls_without_input.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Cycles longer than one channel slot go out as several chunks.
  for (std::size_t begin = 0; begin < frames; begin += kMaxChunkSamples) {
    const std::size_t count = std::min(kMaxChunkSamples, frames - begin);
    mixdown(*input, std::uint32_t(total_channels), begin, count, context.scratch.get());
    SendResult result = context.sender.send(std::span<const float>(context.scratch.get(), count));
    if (result == SendResult::Full) {
      cells.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (result == SendResult::Disconnected) return;
  }
}

}  // namespace pelu::audio_capture::macos
