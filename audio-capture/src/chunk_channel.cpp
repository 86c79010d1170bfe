#include "pelu/audio_capture/chunk_channel.h"

#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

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
  sem_t wake;

  ChunkChannelState() {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].sequence.store(i, std::memory_order_relaxed);
      slots[i].samples = std::make_unique<float[]>(kMaxChunkSamples);
    }
    sem_init(&wake, 0, 0);
  }
  ~ChunkChannelState() { sem_destroy(&wake); }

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
    sem_post(&wake);  // one post per chunk; never blocks
    return SendResult::Sent;
  }

  bool pop(std::vector<float>& chunk) {
    Slot& slot = slots[dequeue_pos & kMask];
    std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    if (seq != dequeue_pos + 1) return false;
    chunk.assign(slot.samples.get(), slot.samples.get() + slot.length);
    slot.sequence.store(dequeue_pos + kChunkChannelCapacity, std::memory_order_release);
    ++dequeue_pos;
    sem_trywait(&wake);  // take this chunk's post, so that the count follows the queue
    return true;
  }
};

}  // namespace detail

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkChannelState> state) : state_(std::move(state)) {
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
    sem_post(&state_->wake);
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
  auto since_epoch = deadline.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec until{};
  until.tv_sec = std::max<std::int64_t>(secs.count(), 0);
  until.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  for (;;) {
    if (s->pop(chunk)) return RecvResult::Chunk;
    if (s->senders.load(std::memory_order_acquire) == 0) {
      // Chunks published before the last sender left are visible now.
      return s->pop(chunk) ? RecvResult::Chunk : RecvResult::Disconnected;
    }
    // Every send and the last sender's departure post the semaphore after publishing,
    // so a chunk or the disconnection that comes after the checks above ends the wait.
    if (std::chrono::steady_clock::now() >= deadline) return RecvResult::Timeout;
    int rc = sem_clockwait(&s->wake, CLOCK_MONOTONIC, &until);
    if (rc != 0 && errno == ETIMEDOUT) {
      if (s->pop(chunk)) return RecvResult::Chunk;
      return s->senders.load(std::memory_order_acquire) == 0 ? RecvResult::Disconnected
                                                             : RecvResult::Timeout;
    }
  }
}

}  // namespace pelu::audio_capture
