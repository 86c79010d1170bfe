#include "pelu/audio_capture/macos/mic_capture.h"

#include <system_error>
#include <thread>

#include "pelu/audio_capture/macos/coreaudio_readers.h"
#include "pelu/audio_capture/macos/mic_io.h"
#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

using platform::AudioDeviceIOProcID;
using platform::AudioObjectID;

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos::mic";

std::unexpected<CaptureError> error(CaptureErrorKind kind, std::uint32_t value = 0) {
  return std::unexpected(CaptureError{kind, value});
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string_view mic_thread_name() { return "pelu-audio-mic"; }

struct MicCapture::State {
  platform::CoreAudio* ca = nullptr;
  ChunkSender sender;  // wakes the worker at stop
  std::shared_ptr<MicIoContext> io_block;
  AudioDeviceIOProcID io_proc = 0;
  AudioObjectID device = platform::kAudioObjectUnknown;
  std::shared_ptr<MicCells> cells;
  std::thread worker;
  bool stopped = false;
};

MicCapture::MicCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

MicCapture::MicCapture(MicCapture&& other) noexcept = default;

MicCapture& MicCapture::operator=(MicCapture&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->stopped) (void)stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

MicCapture::~MicCapture() {
  if (state_ && !state_->stopped) (void)stop();
}

void MicCapture::release(MicCapture capture) { (void)capture; }

std::expected<MicCapture, CaptureError> MicCapture::start(platform::CoreAudio& ca, CaptureSink sink,
                                                          MonotonicClock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  const auto started = clock();

  auto device = property_u32(ca, platform::kAudioObjectSystemObject,
                             platform::kAudioHardwarePropertyDefaultInputDevice);
  if (!device) {
    pelu::log::warn(kTarget, "{}", device.error().message());
    return error(CaptureErrorKind::CaptureFailed);
  }
  if (*device == platform::kAudioObjectUnknown) return error(CaptureErrorKind::SourceNotFound);

  auto nominal = property_f64(ca, *device);
  if (!nominal) {
    pelu::log::warn(kTarget, "{}", nominal.error().message());
    return error(CaptureErrorKind::CaptureFailed);
  }
  const std::uint32_t device_rate = rate_to_u32(*nominal);

  auto resampler = Resampler::create(device_rate, kMicRateHz);
  if (!resampler) {
    pelu::log::warn(kTarget, "{}", resampler.error());
    return error(CaptureErrorKind::UnsupportedSampleRate, device_rate);
  }

  ChunkChannel channel = chunk_channel();
  auto cells = std::make_shared<MicCells>();
  auto io_block = std::make_shared<MicIoContext>(channel.sender, cells);
  const auto prepare_ms = whole_ms(clock() - started);

  AudioDeviceIOProcID io_proc = 0;
  platform::OSStatus status = ca.AudioDeviceCreateIOProcIDWithBlock(
      &io_proc, *device, nullptr,
      [io_block](const platform::AudioTimeStamp*, const platform::AudioBufferList* input,
                 const platform::AudioTimeStamp*, platform::AudioBufferList* output,
                 const platform::AudioTimeStamp*) { mic_ioproc(*io_block, input, output); });
  if (status != platform::noErr) {
    pelu::log::warn(kTarget, "AudioDeviceCreateIOProcIDWithBlock (mic) failed: {}", status);
    return error(CaptureErrorKind::CaptureFailed);
  }
  status = ca.AudioDeviceStart(*device, io_proc);
  if (status != platform::noErr) {
    pelu::log::warn(kTarget, "AudioDeviceStart (mic) failed: {}", status);
    (void)ca.AudioDeviceDestroyIOProcID(*device, io_proc);
    return error(CaptureErrorKind::CaptureFailed);
  }
  const auto open_ms = whole_ms(clock() - started);

  auto state = std::make_unique<State>();
  state->ca = &ca;
  state->sender = std::move(channel.sender);
  state->io_block = std::move(io_block);
  state->io_proc = io_proc;
  state->device = *device;
  state->cells = cells;

  MicWorkerArgs args;
  args.receiver = std::move(channel.receiver);
  args.resampler = std::move(*resampler);
  args.framer.emplace(kMicFrameLen);
  args.cells = cells;
  args.sink = std::move(sink);
  try {
    state->worker = std::thread([args = std::move(args)]() mutable {
      set_current_thread_name(mic_thread_name());
      mic_worker(std::move(args));
    });
  } catch (const std::system_error&) {
    MicCapture failed(std::move(state));
    (void)failed.stop();
    return error(CaptureErrorKind::CaptureFailed);
  }

  pelu::log::info(
      kTarget,
      "mic capture started: device_rate={} out_rate={} frame_len={} prepare_ms={} open_ms={}",
      device_rate, kMicRateHz, kMicFrameLen, prepare_ms, open_ms);
  return MicCapture(std::move(state));
}

std::expected<StopCounts, CaptureError> MicCapture::stop() {
  if (!state_ || state_->stopped) return error(CaptureErrorKind::CaptureFailed);
  State& s = *state_;
  s.stopped = true;
  // From here on no chunk arrives; the statuses change nothing about that.
  (void)s.ca->AudioDeviceStop(s.device, s.io_proc);
  (void)s.ca->AudioDeviceDestroyIOProcID(s.device, s.io_proc);
  s.cells->stop.store(true, std::memory_order_release);
  (void)s.sender.send({});
  if (s.worker.joinable()) s.worker.join();
  const MicCounters c = counters();
  pelu::log::info(kTarget,
                  "mic capture stopped: frames={} dropped={} io_calls={} io_calls_without_input={}",
                  c.frames, c.dropped, c.io_calls, c.io_calls_without_input);
  return StopCounts{c.frames, c.dropped};
}

MicCounters MicCapture::counters() const {
  if (!state_) return {};
  const MicCells& c = *state_->cells;
  return MicCounters{c.frames.load(std::memory_order_relaxed),
                     c.dropped.load(std::memory_order_relaxed),
                     c.io_calls.load(std::memory_order_relaxed),
                     c.io_calls_without_input.load(std::memory_order_relaxed)};
}

AudioObjectID MicCapture::device() const {
  return state_ ? state_->device : platform::kAudioObjectUnknown;
}

bool MicCapture::stopped() const { return !state_ || state_->stopped; }

}  // namespace pelu::audio_capture::macos
