#include "pelu/audio_capture/chunk_channel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <semaphore>

namespace pelu::audio_capture {
namespace detail {

struct ChunkChannelState {
  struct Slot {
    std::atomic<std::size_t> sequence{0};
    std::size_t length = 0;
    std::unique_ptr<float[]> samples;
  };
  static constexpr std::size_t kMask = kChunkChannelCapacity - 1;
  static_assert((kChunkChannelCapacity & kMask) == 0, "capacity must be a power of two");

  std::array<Slot, kChunkChannelCapacity> slots;
  alignas(64) std::atomic<std::size_t> enqueue_pos{0};
  alignas(64) std::size_t dequeue_pos = 0;  // receiver only
  std::atomic<std::size_t> senders{0};
  std::atomic<bool> receiver_open{true};
  // One release per published chunk and one when the last sender leaves; the
  // receiver takes one per chunk it pops, so the count follows the queue (a
  // release that comes after its chunk was popped leaves one spare wake-up,
  // which the receive loop absorbs).
  std::counting_semaphore<> wake{0};

  ChunkChannelState() {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].sequence.store(i, std::memory_order_relaxed);
      slots[i].samples = std::make_unique<float[]>(kMaxChunkSamples);
    }
  }

  SendResult push(std::span<const float> chunk) noexcept {
    if (!receiver_open.load(std::memory_order_acquire)) return SendResult::Disconnected;
    std::size_t pos = enqueue_pos.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
      slot = &slots[pos & kMask];
      std::size_t seq = slot->sequence.load(std::memory_order_acquire);
      auto diff = std::intptr_t(seq) - std::intptr_t(pos);
      if (diff == 0) {
        if (enqueue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return SendResult::Full;
      } else {
        pos = enqueue_pos.load(std::memory_order_relaxed);
      }
    }
    std::size_t n = std::min(chunk.size(), kMaxChunkSamples);
    if (n > 0) std::memcpy(slot->samples.get(), chunk.data(), n * sizeof(float));
    slot->length = n;
    slot->sequence.store(pos + 1, std::memory_order_release);
    wake.release();  // one per chunk; lock-free, never blocks
    return SendResult::Sent;
  }

  bool pop(std::vector<float>& chunk) {
    Slot& slot = slots[dequeue_pos & kMask];
    std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    if (seq != dequeue_pos + 1) return false;
    chunk.assign(slot.samples.get(), slot.samples.get() + slot.length);
    slot.sequence.store(dequeue_pos + kChunkChannelCapacity, std::memory_order_release);
    ++dequeue_pos;
    (void)wake.try_acquire();  // take this chunk's release, so that the count follows the queue
    return true;
  }
};

}  // namespace detail

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkChannelState> state)
    : state_(std::move(state)) {
  if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
}

ChunkSender::ChunkSender(const ChunkSender& other) : ChunkSender(other.state_) {}

ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

ChunkSender& ChunkSender::operator=(ChunkSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

ChunkSender::~ChunkSender() {
  if (!state_) return;
  if (state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The last sender: wake a waiting receiver so that it sees the disconnection now.
    state_->wake.release();
  }
}

SendResult ChunkSender::send(std::span<const float> chunk) noexcept {
  assert(chunk.size() <= kMaxChunkSamples);
  if (!state_) return SendResult::Disconnected;
  return state_->push(chunk);
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    thread_.detach();
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { close(); }

void ChunkReceiver::close() {
  if (state_) state_->receiver_open.store(false, std::memory_order_release);
  state_.reset();
}

ChunkChannel chunk_channel() {
  auto state = std::make_shared<detail::ChunkChannelState>();
  return ChunkChannel{ChunkSender(state), ChunkReceiver(state)};
}

RecvResult recv_chunk(ChunkReceiver& receiver, std::vector<float>& chunk) {
  return recv_chunk_until(receiver, chunk, std::chrono::steady_clock::now() + kRecvChunkTimeout);
}

RecvResult recv_chunk_until(ChunkReceiver& receiver, std::vector<float>& chunk,
                            std::chrono::steady_clock::time_point deadline) {
  receiver.thread_.check();
  detail::ChunkChannelState* s = receiver.state_.get();
  if (!s) return RecvResult::Disconnected;
  for (;;) {
    if (s->pop(chunk)) return RecvResult::Chunk;
    if (s->senders.load(std::memory_order_acquire) == 0) {
      // Chunks published before the last sender left are visible now.
      return s->pop(chunk) ? RecvResult::Chunk : RecvResult::Disconnected;
    }
    // Every send and the last sender's departure release the semaphore after
    // publishing, so a chunk or the disconnection that comes after the checks
    // above ends the wait.
    if (!s->wake.try_acquire_until(deadline)) {
      if (s->pop(chunk)) return RecvResult::Chunk;
      return s->senders.load(std::memory_order_acquire) == 0 ? RecvResult::Disconnected
                                                             : RecvResult::Timeout;
    }
  }
}

}  // namespace pelu::audio_capture
