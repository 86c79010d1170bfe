#include "pelu/audio_capture/macos/tap_backend.h"

#include <algorithm>
#include <system_error>

#include "pelu/audio_capture/macos/audio_apps.h"
#include "pelu/audio_capture/macos/macos_version.h"
#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos";

std::unexpected<CaptureError> error(CaptureErrorKind kind, std::uint32_t value = 0) {
  return std::unexpected(CaptureError{kind, value});
}

}  // namespace

TapBackend::TapBackend(platform::CoreAudio& ca, const platform::OsVersion& os, MonotonicClock clock)
    : ca_(ca), os_(os), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

TapBackend::~TapBackend() {
  if (session_) (void)stop();
}

Capabilities TapBackend::capabilities() {
  MacosVersion version = macos_version(os_);
  bool taps = process_taps_available(version);
  return Capabilities{macos_version_text(version), taps, taps,
                      permission_ == 255 ? PermissionState::Unknown : PermissionState(permission_)};
}

std::expected<std::vector<SourceInfo>, CaptureError> TapBackend::list_sources() {
  if (!process_taps_available(macos_version(os_))) return error(CaptureErrorKind::Unsupported);
  auto apps = list_audio_apps(ca_);
  if (!apps) {
    pelu::log::warn(kTarget, "process enumeration failed: {}", apps.error().message());
    return error(CaptureErrorKind::CaptureFailed);
  }
  std::size_t rendering = 0;
  bool teams_playing = false;
  for (const auto& [key, group] : *apps) {
    if (!group.running_output) continue;
    ++rendering;
    if (group.kind == AppKind::Teams) teams_playing = true;
  }
  std::vector<SourceInfo> sources;
  for (const auto& [key, group] : *apps) {
    SourceInfo info;
    info.id = "app:" + key;
    info.app = SourceApp{group.name, group.pids, group.kind};
    info.is_rendering = group.running_output;
    info.preselect =
        teams_playing ? group.kind == AppKind::Teams : rendering == 1 && group.running_output;
    sources.push_back(std::move(info));
  }
  sources.push_back(SourceInfo{"endpoint", std::nullopt, rendering > 0, false});
  return sources;
}

std::expected<StartedCapture, CaptureError> TapBackend::start(std::string_view source_id,
                                                              std::uint64_t frame_len,
                                                              std::uint32_t rate_hz,
                                                              CaptureSink sink) {
  if (session_) return error(CaptureErrorKind::AlreadyRunning);
  if (!process_taps_available(macos_version(os_))) return error(CaptureErrorKind::Unsupported);
  if (frame_len == 0 || rate_hz < kMinOutputRateHz || rate_hz > kMaxOutputRateHz)
    return error(CaptureErrorKind::UnsupportedSampleRate, rate_hz);

  TapScope scope;
  if (source_id == "endpoint") {
    // system-wide: no key, no objects
  } else if (source_id.starts_with("app:")) {
    auto apps = list_audio_apps(ca_);
    if (!apps) return error(CaptureErrorKind::CaptureFailed);
    auto group = apps->find(std::string(source_id.substr(4)));
    if (group == apps->end()) return error(CaptureErrorKind::SourceNotFound);
    scope.key = group->first;
    scope.objects = group->second.objects;
    std::sort(scope.objects.begin(), scope.objects.end());
  } else {
    return error(CaptureErrorKind::SourceNotFound);
  }

  ChunkChannel channel = chunk_channel();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto rig = TapRig::build(ca_, scope, channel.sender, dropped);
  if (!rig) return std::unexpected(rig.error());
  permission_ = 1;

  const std::uint32_t device_rate = rig->rate();
  auto resampler = Resampler::create(device_rate, rate_hz);
  if (!resampler) {
    pelu::log::warn(kTarget, "{}", resampler.error());
    TapRig::teardown(std::move(*rig));
    return error(CaptureErrorKind::UnsupportedSampleRate, device_rate);
  }
  pelu::log::info(kTarget, "tap capture started: scope={} device_rate={} out_rate={} frame_len={}",
                  scope_name(scope), device_rate, rate_hz, frame_len);

  Session session;
  session.rig = std::make_shared<RigSlot>();
  session.rig->rig = std::move(*rig);
  session.stop = std::make_shared<std::atomic<bool>>(false);
  session.frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  session.dropped = dropped;

  TapWorkerArgs args;
  args.ca = &ca_;
  args.receiver = std::move(channel.receiver);
  args.rebuild_sender = std::move(channel.sender);
  args.scope = std::move(scope);
  args.resampler = std::move(*resampler);
  args.rig = session.rig;
  args.stop = session.stop;
  args.frames = session.frames;
  args.dropped = dropped;
  args.sink = std::move(sink);
  args.frame_len = frame_len;
  args.out_rate_hz = rate_hz;
  args.clock = clock_;
  args.started = clock_();
  try {
    session.worker = std::thread([args = std::move(args)]() mutable {
      set_current_thread_name(kTapThreadName);
      tap_worker(std::move(args));
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(session.rig->mutex);
    if (session.rig->rig) TapRig::teardown(std::move(*session.rig->rig));
    session.rig->rig.reset();
    return error(CaptureErrorKind::CaptureFailed);
  }
  session_ = std::move(session);
  return StartedCapture{frame_len, rate_hz};
}

std::expected<StopCounts, CaptureError> TapBackend::stop() {
  if (!session_) return error(CaptureErrorKind::CaptureFailed);
  Session session = std::move(*session_);
  session_.reset();
  session.stop->store(true);
  if (session.worker.joinable()) session.worker.join();
  {
    std::lock_guard lock(session.rig->mutex);
    if (session.rig->rig) TapRig::teardown(std::move(*session.rig->rig));
    session.rig->rig.reset();
  }
  StopCounts counts{session.frames->load(), session.dropped->load()};
  pelu::log::info(kTarget, "tap capture stopped: frames={} dropped={}", counts.frames,
                  counts.dropped);
  return counts;
}

}  // namespace pelu::audio_capture::macos
