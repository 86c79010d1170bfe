#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "pelu/audio_capture/macos/mic_io.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos::mic";

class MicWorker {
 public:
  explicit MicWorker(MicWorkerArgs args) : a_(std::move(args)) {}

  void run() noexcept {
    try {
      work();
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed("unknown error");
    }
  }

 private:
  void work() {
    chunk_.reserve(kMaxChunkSamples);
    for (;;) {
      // Once the stop flag is set the device has stopped: what is queued is all
      // that comes, so the worker takes it without waiting.
      const bool stopping = a_.cells->stop.load(std::memory_order_acquire);
      const auto now = std::chrono::steady_clock::now();
      RecvResult received =
          recv_chunk_until(a_.receiver, chunk_, stopping ? now : now + kRecvChunkTimeout);
      if (received == RecvResult::Disconnected) break;
      if (received == RecvResult::Timeout) {
        if (stopping) break;
        continue;
      }
      // The empty chunk is stop's wake-up, sent after the device stopped: every
      // captured chunk was ahead of it.
      if (chunk_.empty()) break;
      handle_chunk();
    }
    if (auto last = a_.framer->flush()) {
      a_.cells->frames.fetch_add(1, std::memory_order_relaxed);
      deliver(std::move(*last));
    }
  }

  void failed(const char* what) noexcept {
    try {
      pelu::log::warn(kTarget, "mic worker failed: {}", what);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a log line that cannot be written is dropped
    }
  }

  void deliver(CaptureEvent event) { (void)a_.sink(std::move(event)); }

  void handle_chunk() {
    resample(a_.resampler, chunk_, out_);
    for (Frame& frame : a_.framer->push(out_)) {
      a_.cells->frames.fetch_add(1, std::memory_order_relaxed);
      deliver(std::move(frame));
    }
    const std::uint64_t dropped = a_.cells->dropped.load(std::memory_order_relaxed);
    if (dropped > last_dropped_) {
      auto difference = std::min<std::uint64_t>(dropped - last_dropped_,
                                                std::numeric_limits<std::uint32_t>::max());
      deliver(Overrun{std::uint32_t(difference)});
      last_dropped_ = dropped;
    }
  }

  MicWorkerArgs a_;
  std::uint64_t last_dropped_ = 0;
  std::vector<float> chunk_;
  std::vector<float> out_;
};

}  // namespace

void mic_worker(MicWorkerArgs args) noexcept { MicWorker(std::move(args)).run(); }

}  // namespace pelu::audio_capture::macos
