#pragma once
// The bounded channel of mono chunks between CoreAudio's real-time I/O callback
// and the capture worker.
//
// Room for 64 chunks of at most kMaxChunkSamples samples each. The slots and
// their sample buffers are made with the channel and recycled, so a send copies
// into a free slot and never allocates, takes no lock and never waits: it claims a
// slot with one compare-and-swap and publishes it (a bounded multi-producer ring).
// The receiver sleeps on a counting semaphore of the standard library that each
// send releases after publishing its chunk (a release is lock-free, allocates
// nothing and never blocks).
//
// Several senders (copies), one receiver. The receiver sees "disconnected" only
// when every sender is gone and the queued chunks have been taken; a sender sees
// "disconnected" once the receiver is gone.
//
// Threads: senders may be used from any thread (one send at a time per sender
// object); the receiver belongs to one thread, the first that receives after the
// receiver was made or moved (asserted in debug builds).

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "pelu/base/thread_checker.h"

namespace pelu::audio_capture {

inline constexpr std::size_t kChunkChannelCapacity = 64;
// Longest chunk a send takes; callers split longer mixdowns.
inline constexpr std::size_t kMaxChunkSamples = 4096;
inline constexpr std::chrono::milliseconds kRecvChunkTimeout{200};

enum class SendResult { Sent, Full, Disconnected };
enum class RecvResult { Chunk, Timeout, Disconnected };

namespace detail {
struct ChunkChannelState;
}
struct ChunkChannel;
class ChunkReceiver;
ChunkChannel chunk_channel();
RecvResult recv_chunk_until(ChunkReceiver& receiver, std::vector<float>& chunk,
                            std::chrono::steady_clock::time_point deadline);

class ChunkSender {
 public:
  ChunkSender() = default;
  ChunkSender(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept;
  ChunkSender& operator=(ChunkSender other) noexcept;
  ~ChunkSender();

  // Copies the chunk into the channel. Full: the chunk is not queued (the caller
  // counts it as dropped). Real-time safe. Precondition: size <= kMaxChunkSamples;
  // an empty chunk is a wake-up for the receiver.
  SendResult send(std::span<const float> chunk) noexcept;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend struct ChunkChannel;
  friend ChunkChannel chunk_channel();
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state);
  std::shared_ptr<detail::ChunkChannelState> state_;
};

class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

 private:
  friend ChunkChannel chunk_channel();
  friend RecvResult recv_chunk_until(ChunkReceiver&, std::vector<float>&,
                                     std::chrono::steady_clock::time_point);
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state)
      : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::ChunkChannelState> state_;
  util::ThreadChecker thread_{"the chunk channel's receiver"};
};

struct ChunkChannel {
  ChunkSender sender;
  ChunkReceiver receiver;
};

ChunkChannel chunk_channel();

// Takes the next chunk into `chunk` (replacing its contents), waiting until the
// monotonic clock reaches now + 200 ms.
RecvResult recv_chunk(ChunkReceiver& receiver, std::vector<float>& chunk);
RecvResult recv_chunk_until(ChunkReceiver& receiver, std::vector<float>& chunk,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace pelu::audio_capture
