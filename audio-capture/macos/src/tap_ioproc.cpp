#include "pelu/audio_capture/macos/tap_ioproc.h"

#include <algorithm>

namespace pelu::audio_capture::macos {

using platform::AudioBuffer;
using platform::AudioBufferList;

std::size_t tap_mixdown_frames(const AudioBufferList* input, bool non_interleaved) {
  if (!input || input->mNumberBuffers == 0 || !input->mBuffers) return 0;
  const AudioBuffer& first = input->mBuffers[0];
  if (non_interleaved) return first.mDataByteSize / 4;
  if (!first.mData) return 0;
  std::size_t samples = first.mDataByteSize / 4;
  return first.mNumberChannels > 1 ? samples / first.mNumberChannels : samples;
}

void tap_mixdown(const AudioBufferList* input, bool non_interleaved, std::size_t begin,
                 std::size_t count, float* out) {
  const AudioBuffer& first = input->mBuffers[0];
  if (non_interleaved) {
    const std::size_t n = first.mDataByteSize / 4;
    std::fill(out, out + count, 0.0f);
    std::size_t counted = 0;
    for (std::uint32_t b = 0; b < input->mNumberBuffers; ++b) {
      const AudioBuffer& buffer = input->mBuffers[b];
      if (!buffer.mData) continue;
      ++counted;
      const auto* data = static_cast<const float*>(buffer.mData);
      std::size_t available = std::min<std::size_t>(n, buffer.mDataByteSize / 4);
      std::size_t end = std::min(begin + count, available);
      for (std::size_t i = begin; i < end; ++i) out[i - begin] += data[i];
    }
    if (counted > 1) {
      const float scale = 1.0f / float(counted);
      for (std::size_t i = 0; i < count; ++i) out[i] *= scale;
    }
    return;
  }
  const auto* data = static_cast<const float*>(first.mData);
  const std::uint32_t channels = first.mNumberChannels;
  if (channels > 1) {
    const float scale = 1.0f / float(channels);
    for (std::size_t i = 0; i < count; ++i) {
      const float* frame = data + (begin + i) * channels;
      float sum = 0;
      for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
      out[i] = sum * scale;
    }
    return;
  }
  std::copy(data + begin, data + begin + count, out);
}

void tap_ioproc(TapIoContext& context, const AudioBufferList* input) {
  const std::size_t frames = tap_mixdown_frames(input, context.non_interleaved);
  // Cycles longer than one channel slot go out as several chunks.
  for (std::size_t begin = 0; begin < frames; begin += kMaxChunkSamples) {
    const std::size_t count = std::min(kMaxChunkSamples, frames - begin);
    tap_mixdown(input, context.non_interleaved, begin, count, context.scratch.get());
    SendResult result = context.sender.send(std::span<const float>(context.scratch.get(), count));
    if (result == SendResult::Full) {
      context.dropped->fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (result == SendResult::Disconnected) return;
  }
}

}  // namespace pelu::audio_capture::macos
