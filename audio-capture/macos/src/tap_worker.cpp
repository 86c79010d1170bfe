#include "pelu/audio_capture/macos/tap_worker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "pelu/audio_capture/framer.h"
#include "pelu/audio_capture/macos/audio_apps.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos";
constexpr float kSilencePeak = 1e-4f;
constexpr std::uint64_t kSilenceSeconds = 10;

class TapWorker {
 public:
  explicit TapWorker(TapWorkerArgs args) : a_(std::move(args)) {}

  // Nothing escapes the worker: an error thrown anywhere in it (a frame length too
  // large for the framer's buffer, memory running out, a sink that throws) ends
  // the session as a failure, so that the supervisor stops it.
  void run() noexcept {
    try {
      work();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown error");
    }
  }

 private:
  void work() {
    framer_.emplace(a_.frame_len);
    chunk_.reserve(kMaxChunkSamples);
    if (!a_.stop->load()) {
      monitor_deadline_ = a_.started + std::chrono::seconds(1);
      for (;;) {
        if (!finished_ && a_.clock() >= monitor_deadline_) {
          monitor_deadline_ = a_.clock() + std::chrono::seconds(1);
          check_processes();
        }
        RecvResult received = recv_chunk(a_.receiver, chunk_);
        if (received == RecvResult::Disconnected) break;
        if (received == RecvResult::Chunk && !finished_) handle_chunk();
        if (a_.stop->load()) break;
      }
    }
    if (auto last = framer_->flush()) {
      a_.frames->fetch_add(1);
      deliver(std::move(*last));
    }
  }

  // Reports the error once as Failed, unless the session already ended with
  // ProcessExited or Failed; the worker then ends and releases the sink.
  void fail(const char* what) noexcept {
    try {
      pelu::log::warn(kTarget, "tap worker failed: {}", what);
      if (!finished_) finish(Failed{CaptureError{CaptureErrorKind::CaptureFailed}});
    } catch (...) {
      finished_ = true;  // the sink threw again: nothing more can be reported
    }
  }

  void deliver(CaptureEvent event) { (void)a_.sink(std::move(event)); }

  void finish(CaptureEvent event) {
    deliver(std::move(event));
    finished_ = true;
  }

  void check_processes() {
    auto apps = list_audio_apps(*a_.ca);
    if (!apps) {
      pelu::log::warn(kTarget, "monitor: {}", apps.error().message());
      rendering_ = true;
      return;
    }
    if (!a_.scope.key) {
      rendering_ = std::any_of(apps->begin(), apps->end(),
                               [](const auto& kv) { return kv.second.running_output; });
      return;
    }
    auto group = apps->find(*a_.scope.key);
    if (group == apps->end()) {
      pelu::log::info(kTarget, "tapped app exited");
      finish(ProcessExited{});
      return;
    }
    std::vector<platform::AudioObjectID> objects = group->second.objects;
    std::sort(objects.begin(), objects.end());
    if (objects == a_.scope.objects) {
      rendering_ = group->second.running_output;
      return;
    }
    pelu::log::info(kTarget,
                    "tapped app's process group changed: {} -> {} objects, rebuilding the tap",
                    a_.scope.objects.size(), objects.size());
    rebuild(std::move(objects));
  }

  void rebuild(std::vector<platform::AudioObjectID> objects) {
    std::unique_lock lock(a_.rig->mutex);
    if (a_.rig->rig) {
      TapRig::teardown(std::move(*a_.rig->rig));
      a_.rig->rig.reset();
    }
    TapScope scope{a_.scope.key, objects};
    auto built = TapRig::build(*a_.ca, scope, a_.rebuild_sender, a_.dropped);
    if (!built) {
      lock.unlock();
      finish(Failed{built.error()});
      return;
    }
    const std::uint32_t rate = built->rate();
    auto resampler = Resampler::create(rate, a_.out_rate_hz);
    if (!resampler) {
      pelu::log::warn(kTarget, "{}", resampler.error());
      TapRig::teardown(std::move(*built));
      lock.unlock();
      finish(Failed{CaptureError{CaptureErrorKind::UnsupportedSampleRate, rate}});
      return;
    }
    a_.resampler = std::move(*resampler);
    a_.rig->rig = std::move(*built);
    lock.unlock();
    a_.scope.objects = std::move(objects);
    rendering_ = true;
  }

  void handle_chunk() {
    resample(a_.resampler, chunk_, out_);

    float peak = 0;
    for (float x : out_) peak = std::fabs(x) > peak ? std::fabs(x) : peak;  // NaN never raises it
    const bool silent = out_.empty() || peak < kSilencePeak;
    if (silent && rendering_) {
      silent_samples_ += out_.size();
      if (!silence_reported_ && silent_samples_ >= kSilenceSeconds * a_.out_rate_hz) {
        auto seconds = std::uint32_t(silent_samples_ / a_.out_rate_hz);
        pelu::log::info(kTarget, "silence suspected: scope={} seconds={}", scope_name(a_.scope),
                        seconds);
        deliver(SilenceSuspected{seconds});
        silence_reported_ = true;
      }
    } else {
      silent_samples_ = 0;
      silence_reported_ = false;
    }

    for (Frame& frame : framer_->push(out_)) {
      a_.frames->fetch_add(1);
      deliver(std::move(frame));
    }

    const std::uint64_t dropped = a_.dropped->load();
    if (dropped > last_dropped_) {
      auto difference = std::min<std::uint64_t>(dropped - last_dropped_,
                                                std::numeric_limits<std::uint32_t>::max());
      deliver(Overrun{std::uint32_t(difference)});
      last_dropped_ = dropped;
    }
  }

  TapWorkerArgs a_;
  std::optional<Framer> framer_;  // made first thing in the worker
  std::chrono::steady_clock::time_point monitor_deadline_{};
  bool rendering_ = true;
  std::uint64_t silent_samples_ = 0;
  bool silence_reported_ = false;
  std::uint64_t last_dropped_ = 0;
  bool finished_ = false;
  std::vector<float> chunk_;
  std::vector<float> out_;
};

}  // namespace

void tap_worker(TapWorkerArgs args) noexcept { TapWorker(std::move(args)).run(); }

}  // namespace pelu::audio_capture::macos
