#include "pelu/audio_capture/macos/tap_rig.h"

#include <unistd.h>

#include <cstdlib>

#include "pelu/audio_capture/macos/coreaudio_readers.h"
#include "pelu/audio_capture/macos/tap_ioproc.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

using namespace pelu::platform;

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos";

std::unexpected<CaptureError> capture_failed() {
  return std::unexpected(CaptureError{CaptureErrorKind::CaptureFailed});
}

// The process objects of this program itself; none when the list cannot be read.
std::vector<std::uint32_t> own_process_objects(CoreAudio& ca) {
  std::vector<std::uint32_t> own;
  auto objects = process_object_list(ca);
  if (!objects) return own;
  const std::int32_t own_pid = ::getpid();
  for (AudioObjectID object : *objects) {
    auto pid = property_pid(ca, object);
    if (pid && *pid == own_pid) own.push_back(object);
  }
  return own;
}

}  // namespace

std::string_view scope_name(const TapScope& scope) { return scope.key ? "app" : "endpoint"; }

std::expected<TapRig, CaptureError> TapRig::build(
    CoreAudio& ca, const TapScope& scope, ChunkSender sender,
    std::shared_ptr<std::atomic<std::uint64_t>> dropped) {
  // 1. The tap's description.
  CATapDescription description =
      scope.key ? CATapDescription::initMonoMixdownOfProcesses(ns_number_array(scope.objects))
                : CATapDescription::initMonoGlobalTapButExcludeProcesses(
                      ns_number_array(own_process_objects(ca)));
  description.setName("Pelu-Med");
  description.setPrivate(true);
  description.setMuteBehavior(0);

  // 2. The tap.
  AudioObjectID tap = kAudioObjectUnknown;
  if (OSStatus status = ca.AudioHardwareCreateProcessTap(description, &tap); status != noErr) {
    pelu::log::warn(kTarget, "{}",
                    CoreAudioError{"AudioHardwareCreateProcessTap", status}.message());
    return capture_failed();
  }

  // 3./4. Its format: 32-bit float samples only.
  AudioStreamBasicDescription format{};
  AudioObjectPropertyAddress format_address{
      kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
  std::uint32_t format_size = sizeof format;
  if (OSStatus status =
          ca.AudioObjectGetPropertyData(tap, &format_address, 0, nullptr, &format_size, &format);
      status != noErr) {
    pelu::log::warn(kTarget, "{}", CoreAudioError{"AudioObjectGetPropertyData", status}.message());
    destroy_process_tap(ca, tap);
    return capture_failed();
  }
  if (format.mBitsPerChannel != 32 || !(format.mFormatFlags & kAudioFormatFlagIsFloat)) {
    pelu::log::warn(kTarget, "unexpected tap format: flags={:#x} bits={}", format.mFormatFlags,
                    format.mBitsPerChannel);
    destroy_process_tap(ca, tap);
    return capture_failed();
  }
  const std::uint32_t tap_rate = rate_to_u32(format.mSampleRate);
  const std::uint32_t channels = std::max<std::uint32_t>(format.mChannelsPerFrame, 1);
  const bool non_interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;

  // 5. The tap's UID.
  auto tap_uid = property_string(ca, tap, kAudioTapPropertyUID);
  if (!tap_uid) {
    pelu::log::warn(kTarget, "{}", tap_uid.error().message());
    destroy_process_tap(ca, tap);
    return capture_failed();
  }

  // 6. A UID of its own for each tap of each process.
  std::string aggregate_uid =
      fmt::format("{}.aggregate.{}.{}", pelu::kBundleIdentifier, ::getpid(), tap);

  // 7. Optionally the default output device.
  const bool with_output = std::getenv(kTapWithOutputEnv) != nullptr;
  std::string output_uid;
  if (with_output) {
    auto output =
        property_u32(ca, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    auto uid = output ? property_string(ca, *output, kAudioDevicePropertyDeviceUID)
                      : std::expected<std::string, CoreAudioError>(std::unexpected(output.error()));
    if (!uid) {
      pelu::log::warn(kTarget, "{}", uid.error().message());
      destroy_process_tap(ca, tap);
      return capture_failed();
    }
    output_uid = *uid;
  }

  // 8. The aggregate device's description, keys in this order.
  NSObject aggregate_description = NSObject::object();
  aggregate_description[ns_string_key("uid")] = aggregate_uid;
  aggregate_description[ns_string_key("name")] = "Pelu-Med Tap";
  aggregate_description[ns_string_key("private")] = true;
  aggregate_description[ns_string_key("tapautostart")] = true;
  NSObject tap_entry = NSObject::object();
  tap_entry[ns_string_key("uid")] = *tap_uid;
  tap_entry[ns_string_key("drift")] = true;
  aggregate_description[ns_string_key("taps")] = NSObject::array({tap_entry});
  if (with_output) {
    aggregate_description[ns_string_key("master")] = output_uid;
    NSObject sub = NSObject::object();
    sub[ns_string_key("uid")] = output_uid;
    aggregate_description[ns_string_key("subdevices")] = NSObject::array({sub});
  }

  // 9. The aggregate device.
  AudioObjectID aggregate = kAudioObjectUnknown;
  if (OSStatus status = ca.AudioHardwareCreateAggregateDevice(aggregate_description, &aggregate);
      status != noErr) {
    pelu::log::warn(kTarget, "{}",
                    CoreAudioError{"AudioHardwareCreateAggregateDevice", status}.message());
    destroy_process_tap(ca, tap);
    return capture_failed();
  }

  // 10. The device rate.
  auto nominal = property_f64(ca, aggregate);
  const std::uint32_t rate = nominal ? rate_to_u32(*nominal) : tap_rate;
  pelu::log::info(kTarget, "rates: tap_format={} aggregate_nominal={} tap_only={}", tap_rate, rate,
                  !with_output);

  // 11. The I/O block, on CoreAudio's I/O thread (no dispatch queue).
  auto context =
      std::make_shared<TapIoContext>(std::move(sender), std::move(dropped), non_interleaved);
  AudioDeviceIOBlock block = [context](const AudioTimeStamp*, const AudioBufferList* input,
                                       const AudioTimeStamp*, AudioBufferList*,
                                       const AudioTimeStamp*) { tap_ioproc(*context, input); };
  AudioDeviceIOProcID io_proc = 0;
  if (OSStatus status =
          ca.AudioDeviceCreateIOProcIDWithBlock(&io_proc, aggregate, nullptr, std::move(block));
      status != noErr) {
    pelu::log::warn(kTarget, "AudioDeviceCreateIOProcIDWithBlock failed: {}", status);
    destroy_aggregate_device(ca, aggregate);
    context.reset();
    destroy_process_tap(ca, tap);
    return capture_failed();
  }

  // 12. Start.
  if (OSStatus status = ca.AudioDeviceStart(aggregate, io_proc); status != noErr) {
    pelu::log::warn(kTarget, "AudioDeviceStart failed: {}", status);
    ca.AudioDeviceDestroyIOProcID(aggregate, io_proc);
    destroy_aggregate_device(ca, aggregate);
    context.reset();
    destroy_process_tap(ca, tap);
    return capture_failed();
  }

  // 13. Running.
  pelu::log::info(kTarget, "tap rig running: rate={} channels={} interleaved={}", rate, channels,
                  !non_interleaved);
  TapRig rig;
  rig.ca_ = &ca;
  rig.io_block_ = std::move(context);
  rig.io_proc_ = io_proc;
  rig.tap_ = tap;
  rig.aggregate_ = aggregate;
  rig.rate_ = rate;
  return rig;
}

TapRig::TapRig(TapRig&& other) noexcept
    : ca_(std::exchange(other.ca_, nullptr)),
      io_block_(std::move(other.io_block_)),
      io_proc_(other.io_proc_),
      tap_(other.tap_),
      aggregate_(other.aggregate_),
      rate_(other.rate_) {}

TapRig& TapRig::operator=(TapRig&& other) noexcept {
  if (this != &other) {
    release();
    ca_ = std::exchange(other.ca_, nullptr);
    io_block_ = std::move(other.io_block_);
    io_proc_ = other.io_proc_;
    tap_ = other.tap_;
    aggregate_ = other.aggregate_;
    rate_ = other.rate_;
  }
  return *this;
}

TapRig::~TapRig() { release(); }

void TapRig::teardown(TapRig rig) { rig.release(); }

void TapRig::release() {
  if (!ca_) return;
  ca_->AudioDeviceStop(aggregate_, io_proc_);
  ca_->AudioDeviceDestroyIOProcID(aggregate_, io_proc_);
  destroy_aggregate_device(*ca_, aggregate_);
  destroy_process_tap(*ca_, tap_);
  io_block_.reset();
  ca_ = nullptr;
}

}  // namespace pelu::audio_capture::macos
