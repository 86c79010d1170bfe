/*
 * Simulates the Core Audio calls for process taps, aggregate devices and IO procs on in-memory
 * maps guarded by mutex_. Setup methods add processes and devices; a caller then creates a tap, an
 * aggregate that names the tap by uid, and an IO proc on it, and starts the proc. Cycles run on
 * demand through run_io_cycles or on the paced driver thread, and both hand the proc's block
 * samples computed from process or device signals. Signals and blocks run with mutex_ held, so
 * they must not call back into this object. Methods ending in _locked expect the caller to hold
 * that mutex.
 */
#include "pelu/platform/sim/sim_coreaudio.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pelu::platform::sim {

Signal silence() {
  return [](std::uint64_t, std::uint32_t) { return 0.0f; };
}

Signal constant(float value) {
  return [value](std::uint64_t, std::uint32_t) { return value; };
}

Signal sine(double frequency_hz, float amplitude) {
  return [frequency_hz, amplitude](std::uint64_t frame, std::uint32_t rate_hz) {
    // The phase comes from the absolute frame number, so the signal keeps no state and can be
    // asked for frames in any order. For 1000 Hz at 48000 Hz, frame 12 is a quarter turn and gives
    // the full amplitude.
    double phase = 2.0 * std::numbers::pi * frequency_hz * double(frame) / double(rate_hz);
    return float(double(amplitude) * std::sin(phase));
  };
}

namespace {

// Replaces the buffer with the raw bytes of v, so T must be trivially copyable.
template <class T>
void put(std::vector<std::uint8_t>& value, const T& v) {
  value.resize(sizeof(T));
  std::memcpy(value.data(), &v, sizeof(T));
}

// Stores the string reference itself, not the characters, so the value is pointer-sized whatever
// the text length. Whoever reads the value must release the reference or pass it on. Empty text is
// stored as a null reference.
void put_string(std::vector<std::uint8_t>& value, const std::string& text) {
  CFStringRef ref = text.empty() ? nullptr : cf_string_create(text);
  put(value, ref);
}

// The process list is the one property with a variable length, and the one a caller may read in
// part.
bool is_scalar(AudioObjectPropertySelector selector) {
  return selector != kAudioHardwarePropertyProcessObjectList;
}

}  // namespace

SimCoreAudio::SimCoreAudio() = default;

// The driver thread uses the maps and the mutex, so it has to be joined before the members are
// destroyed.
SimCoreAudio::~SimCoreAudio() { stop_realtime_driver(); }

AudioObjectID SimCoreAudio::add_process(ProcessSpec spec) {
  std::lock_guard lock(mutex_);
  // Processes, devices, taps and aggregates draw from the same counter, so an id names one object
  // across all four maps. read_property_locked relies on this when it tries the maps in turn.
  AudioObjectID id = next_id_++;
  processes_[id] = Process{std::move(spec)};
  return id;
}

void SimCoreAudio::remove_process(AudioObjectID process) {
  std::lock_guard lock(mutex_);
  processes_.erase(process);
}

void SimCoreAudio::set_running_output(AudioObjectID process, bool running) {
  std::lock_guard lock(mutex_);
  if (auto it = processes_.find(process); it != processes_.end())
    it->second.spec.running_output = running;
}

void SimCoreAudio::set_running_input(AudioObjectID process, bool running) {
  std::lock_guard lock(mutex_);
  if (auto it = processes_.find(process); it != processes_.end())
    it->second.spec.running_input = running;
}

void SimCoreAudio::set_signal(AudioObjectID process, Signal signal) {
  std::lock_guard lock(mutex_);
  if (auto it = processes_.find(process); it != processes_.end())
    it->second.spec.signal = std::move(signal);
}

// Unlike add_process, refuses a pid that is already present. The check and the insert share one
// lock, so two callers cannot both add the same pid.
std::optional<AudioObjectID> SimCoreAudio::add_unique_process(ProcessSpec spec) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, p] : processes_)
    if (p.spec.pid == spec.pid) return std::nullopt;
  AudioObjectID id = next_id_++;
  processes_[id] = Process{std::move(spec)};
  return id;
}

bool SimCoreAudio::update_process(std::int32_t pid,
                                  const std::function<void(ProcessSpec&)>& change) {
  std::lock_guard lock(mutex_);
  for (auto& [id, p] : processes_) {
    if (p.spec.pid != pid) continue;
    // Runs with mutex_ held, so no cycle or property read sees a half-made change; the callback
    // must not use other methods of this object.
    change(p.spec);
    return true;
  }
  return false;
}

bool SimCoreAudio::remove_process_with_pid(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  for (auto it = processes_.begin(); it != processes_.end(); ++it) {
    if (it->second.spec.pid != pid) continue;
    processes_.erase(it);
    return true;
  }
  return false;
}

std::optional<AudioObjectID> SimCoreAudio::find_process(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  // add_process allows repeated pids; the first match in map order is returned, the same one that
  // update_process and remove_process_with_pid act on.
  for (const auto& [id, p] : processes_)
    if (p.spec.pid == pid) return id;
  return std::nullopt;
}

std::vector<ProcessView> SimCoreAudio::processes() const {
  std::lock_guard lock(mutex_);
  std::vector<ProcessView> out;
  out.reserve(processes_.size());
  for (const auto& [id, p] : processes_) out.push_back(ProcessView{id, p.spec});
  return out;
}

AudioObjectID SimCoreAudio::add_device(std::string uid, double nominal_rate_hz,
                                       std::uint32_t input_channels, Signal input) {
  std::lock_guard lock(mutex_);
  AudioObjectID id = next_id_++;
  // Output channels and the input description are not given here; set_device_format and
  // set_device_input fill them in.
  devices_[id] = Device{std::move(uid), nominal_rate_hz, input_channels, std::move(input)};
  return id;
}

// The id is stored without a check. Its nominal rate is looked up when a tap is created, so taps
// that already exist keep their rate.
void SimCoreAudio::set_default_output_device(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  default_output_ = device;
}

void SimCoreAudio::set_default_input_device(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  default_input_ = device;
}

AudioObjectID SimCoreAudio::default_output_device() const {
  std::lock_guard lock(mutex_);
  return default_output_;
}

AudioObjectID SimCoreAudio::default_input_device() const {
  std::lock_guard lock(mutex_);
  return default_input_;
}

bool SimCoreAudio::set_device_format(AudioObjectID device, double nominal_rate_hz,
                                     std::uint32_t input_channels, std::uint32_t output_channels) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return false;
  // IO procs directly on this device use the new values from their next cycle. Aggregates created
  // with it as master keep the rate they copied at creation.
  it->second.nominal_rate_hz = nominal_rate_hz;
  it->second.input_channels = input_channels;
  it->second.output_channels = output_channels;
  return true;
}

std::optional<DeviceView> SimCoreAudio::device(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return std::nullopt;
  const Device& d = it->second;
  return DeviceView{it->first,         d.uid,
                    d.nominal_rate_hz, d.input_channels,
                    d.output_channels, d.input_description};
}

bool SimCoreAudio::set_device_input(AudioObjectID device, Signal input, NSObject description) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return false;
  it->second.input = std::move(input);
  it->second.input_description = std::move(description);
  return true;
}

// Applies to taps created from now on, since each tap takes its own copy of the format.
void SimCoreAudio::set_tap_format(TapFormat format) {
  std::lock_guard lock(mutex_);
  tap_format_ = format;
}

// Three cases for aggregates created later: no value derives the rate from the master or the tap,
// a value of 0 or more is used as given, and a negative value creates the aggregate without a
// nominal rate.
void SimCoreAudio::set_aggregate_rate(std::optional<double> rate_hz) {
  std::lock_guard lock(mutex_);
  aggregate_rate_ = rate_hz;
}

void SimCoreAudio::set_frames_per_cycle(std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  // At least one frame, because 0 would make the driver's period zero and its due times would stop
  // advancing.
  frames_per_cycle_ = std::max<std::uint32_t>(frames, 1);
}

// Queues a failure for later calls of the given kind. A selector of 0 matches any selector. A
// positive times is used up call by call, while 0 or less stays in force until clear_failures.
void SimCoreAudio::fail(SimCall call, OSStatus status, AudioObjectPropertySelector selector,
                        int times) {
  std::lock_guard lock(mutex_);
  failures_.push_back(Failure{call, status, selector, times});
}

void SimCoreAudio::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::size_t SimCoreAudio::live_taps() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::size_t SimCoreAudio::live_aggregate_devices() const {
  std::lock_guard lock(mutex_);
  return aggregates_.size();
}

std::size_t SimCoreAudio::live_io_procs() const {
  std::lock_guard lock(mutex_);
  return io_procs_.size();
}

std::size_t SimCoreAudio::running_io_procs() const {
  std::lock_guard lock(mutex_);
  return std::size_t(std::count_if(io_procs_.begin(), io_procs_.end(),
                                   [](const auto& p) { return p.second.running; }));
}

std::size_t SimCoreAudio::taps_created() const {
  std::lock_guard lock(mutex_);
  return taps_created_;
}

std::size_t SimCoreAudio::calls(SimCall call) const {
  std::lock_guard lock(mutex_);
  // Uses find rather than the index operator, which would insert an entry and is not usable in a
  // const method.
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<CATapDescription> SimCoreAudio::last_tap_description() const {
  std::lock_guard lock(mutex_);
  return last_tap_description_;
}

std::optional<NSObject> SimCoreAudio::last_aggregate_description() const {
  std::lock_guard lock(mutex_);
  return last_aggregate_description_;
}

// Counts the call and returns the status of the first matching queued failure, or noErr. The
// public calls run it after their null checks and before other validation, so a call refused for a
// null argument is not counted, while one that fails later is.
OSStatus SimCoreAudio::injected_locked(SimCall call, AudioObjectPropertySelector selector) {
  ++calls_[call];
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    // Calls without a property pass selector 0, so a failure queued for a specific selector does
    // not hit them.
    if (it->call != call || (it->selector != 0 && it->selector != selector)) continue;
    OSStatus status = it->status;
    // With times at 2, two matching calls fail and the entry is then erased. The status was copied
    // first because erasing invalidates the iterator.
    if (it->times > 0) {
      --it->times;
      if (it->times == 0) failures_.erase(it);
    }
    return status;
  }
  return noErr;
}

bool SimCoreAudio::object_exists_locked(AudioObjectID object) const {
  return object == kAudioObjectSystemObject || processes_.contains(object) ||
         devices_.contains(object) || taps_.contains(object) || aggregates_.contains(object);
}

// An aggregate without a nominal rate runs at its tap's rate. 48000 is the last resort, also for a
// device that no longer exists, so the result can still be used to pace the driver.
double SimCoreAudio::device_rate_locked(AudioObjectID device) const {
  if (auto d = devices_.find(device); d != devices_.end()) return d->second.nominal_rate_hz;
  if (auto a = aggregates_.find(device); a != aggregates_.end()) {
    if (a->second.nominal_rate_hz) return *a->second.nominal_rate_hz;
    if (auto t = taps_.find(a->second.tap); t != taps_.end()) return t->second.rate_hz;
  }
  return 48000;
}

// Writes the property's raw bytes into value, trying system object, process, device, aggregate and
// tap in that order. String properties leave a reference in value that the caller of this method
// has to deal with.
OSStatus SimCoreAudio::read_property_locked(AudioObjectID object,
                                            AudioObjectPropertySelector selector,
                                            std::vector<std::uint8_t>& value) {
  if (!object_exists_locked(object)) return kAudioHardwareBadObjectError;
  if (object == kAudioObjectSystemObject) {
    switch (selector) {
      case kAudioHardwarePropertyProcessObjectList: {
        std::vector<AudioObjectID> ids;
        ids.reserve(processes_.size());
        for (const auto& [id, p] : processes_) ids.push_back(id);
        value.resize(ids.size() * sizeof(AudioObjectID));
        if (!ids.empty()) std::memcpy(value.data(), ids.data(), value.size());
        return noErr;
      }
      case kAudioHardwarePropertyDefaultInputDevice:
        put(value, default_input_);
        return noErr;
      case kAudioHardwarePropertyDefaultOutputDevice:
        put(value, default_output_);
        return noErr;
      default:
        break;
    }
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto p = processes_.find(object); p != processes_.end()) {
    const ProcessSpec& spec = p->second.spec;
    switch (selector) {
      case kAudioProcessPropertyPID:
        put(value, spec.pid);
        return noErr;
      case kAudioProcessPropertyBundleID:
        put_string(value, spec.bundle_id);
        return noErr;
      case kAudioProcessPropertyIsRunningOutput:
        put(value, std::uint32_t(spec.running_output));
        return noErr;
      case kAudioProcessPropertyIsRunningInput:
        put(value, std::uint32_t(spec.running_input));
        return noErr;
      default:
        break;
    }
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto d = devices_.find(object); d != devices_.end()) {
    if (selector == kAudioDevicePropertyNominalSampleRate) {
      put(value, d->second.nominal_rate_hz);
      return noErr;
    }
    if (selector == kAudioDevicePropertyDeviceUID) {
      put_string(value, d->second.uid);
      return noErr;
    }
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto a = aggregates_.find(object); a != aggregates_.end()) {
    // An aggregate created without a nominal rate reports the property as unknown, although
    // device_rate_locked still finds a rate to run it at.
    if (selector == kAudioDevicePropertyNominalSampleRate && a->second.nominal_rate_hz) {
      put(value, *a->second.nominal_rate_hz);
      return noErr;
    }
    if (selector == kAudioDevicePropertyDeviceUID) {
      put_string(value, a->second.uid);
      return noErr;
    }
    return kAudioHardwareUnknownPropertyError;
  }
  // The object exists and is in none of the other maps, so at() finds it here.
  const Tap& tap = taps_.at(object);
  if (selector == kAudioTapPropertyUID) {
    put_string(value, tap.uid);
    return noErr;
  }
  if (selector == kAudioTapPropertyFormat) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = tap.rate_hz;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mChannelsPerFrame = tap.format.channels;
    f.mFramesPerPacket = 1;
    if (tap.format.sample == TapFormat::Sample::Float32) {
      f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
      f.mBitsPerChannel = 32;
    } else {
      f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
      f.mBitsPerChannel = 16;
    }
    if (tap.format.non_interleaved) f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // A frame covers all channels only when they are interleaved: stereo Float32 gives 4 * 2 = 8
    // bytes per frame, and 4 when each channel has its own buffer. One frame per packet makes both
    // byte counts equal.
    std::uint32_t bytes = f.mBitsPerChannel / 8;
    f.mBytesPerFrame = tap.format.non_interleaved ? bytes : bytes * tap.format.channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    put(value, f);
    return noErr;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus SimCoreAudio::AudioObjectGetPropertyDataSize(AudioObjectID object,
                                                      const AudioObjectPropertyAddress* address,
                                                      std::uint32_t, const void*,
                                                      std::uint32_t* out_size) {
  std::lock_guard lock(mutex_);
  if (!address || !out_size) return kAudio_ParamError;
  if (OSStatus s = injected_locked(SimCall::AudioObjectGetPropertyDataSize, address->mSelector))
    return s;
  // The size is found by building the full value, so it agrees with what
  // AudioObjectGetPropertyData would produce at this moment. The process list can still change
  // between the two calls.
  std::vector<std::uint8_t> value;
  OSStatus s = read_property_locked(object, address->mSelector, value);
  if (s != noErr) return s;
  // The reference was made just to measure it and is not handed out, so it is released here.
  if (address->mSelector == kAudioProcessPropertyBundleID ||
      address->mSelector == kAudioTapPropertyUID ||
      address->mSelector == kAudioDevicePropertyDeviceUID) {
    CFStringRef ref;
    std::memcpy(&ref, value.data(), sizeof ref);
    CFRelease(ref);
  }
  *out_size = std::uint32_t(value.size());
  return noErr;
}

OSStatus SimCoreAudio::AudioObjectGetPropertyData(AudioObjectID object,
                                                  const AudioObjectPropertyAddress* address,
                                                  std::uint32_t, const void*,
                                                  std::uint32_t* io_size, void* out_data) {
  std::lock_guard lock(mutex_);
  if (!address || !io_size || !out_data) return kAudio_ParamError;
  if (OSStatus s = injected_locked(SimCall::AudioObjectGetPropertyData, address->mSelector))
    return s;
  std::vector<std::uint8_t> value;
  OSStatus s = read_property_locked(object, address->mSelector, value);
  if (s != noErr) return s;
  bool string = address->mSelector == kAudioProcessPropertyBundleID ||
                address->mSelector == kAudioTapPropertyUID ||
                address->mSelector == kAudioDevicePropertyDeviceUID;
  // A fixed-size value is copied whole or not at all. On this error out_data and io_size are
  // untouched, and a string reference is released because the caller never receives it.
  if (is_scalar(address->mSelector) && *io_size < value.size()) {
    if (string) {
      CFStringRef ref;
      std::memcpy(&ref, value.data(), sizeof ref);
      CFRelease(ref);
    }
    return kAudioHardwareBadPropertySizeError;
  }
  // The list is cut to whole 4-byte ids that fit: a 10-byte buffer gets 8 bytes, two ids, and
  // io_size reports 8. A short list buffer is therefore not an error.
  std::size_t n = std::min<std::size_t>(value.size(), std::size_t{*io_size} / 4 * 4);
  if (is_scalar(address->mSelector)) n = value.size();
  if (n > 0) std::memcpy(out_data, value.data(), n);
  *io_size = std::uint32_t(n);
  return noErr;
}

OSStatus SimCoreAudio::AudioHardwareCreateProcessTap(const CATapDescription& description,
                                                     AudioObjectID* out_tap) {
  std::lock_guard lock(mutex_);
  if (!out_tap) return kAudio_ParamError;
  if (OSStatus s = injected_locked(SimCall::AudioHardwareCreateProcessTap, 0)) return s;
  // The whole list is checked before an id is drawn, so a refused description leaves no tap and
  // does not count in taps_created_.
  if (!description.processes.is_array()) return kAudio_ParamError;
  for (const auto& p : description.processes)
    if (!p.is_number_unsigned()) return kAudio_ParamError;
  AudioObjectID id = next_id_++;
  Tap tap{description, {}, tap_format_, 48000, "SIM-TAP-" + std::to_string(id)};
  for (const auto& p : description.processes) tap.listed.push_back(p.get<AudioObjectID>());
  // The rate is fixed at creation: the configured tap rate first, then the default output device's
  // rate, else the 48000 set above.
  if (tap_format_.rate_hz) {
    tap.rate_hz = *tap_format_.rate_hz;
  } else if (auto d = devices_.find(default_output_); d != devices_.end()) {
    tap.rate_hz = d->second.nominal_rate_hz;
  }
  taps_[id] = std::move(tap);
  ++taps_created_;
  last_tap_description_ = description;
  *out_tap = id;
  return noErr;
}

OSStatus SimCoreAudio::AudioHardwareDestroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = injected_locked(SimCall::AudioHardwareDestroyProcessTap, 0)) return s;
  // An aggregate built on the tap stays and keeps the old id; its cycles then run without input
  // buffers.
  return taps_.erase(tap) ? noErr : kAudioHardwareBadObjectError;
}

// Checks the description completely before storing anything, so an error leaves aggregates_
// unchanged. The uid must be non-empty and not used by another live aggregate, and each tap,
// subdevice and master named has to exist.
OSStatus SimCoreAudio::AudioHardwareCreateAggregateDevice(const NSObject& description,
                                                          AudioObjectID* out_device) {
  std::lock_guard lock(mutex_);
  if (!out_device) return kAudio_ParamError;
  if (OSStatus s = injected_locked(SimCall::AudioHardwareCreateAggregateDevice, 0)) return s;
  if (!description.is_object() || !description.contains("uid") || !description["uid"].is_string())
    return kAudio_ParamError;
  Aggregate agg;
  agg.uid = description["uid"].get<std::string>();
  if (agg.uid.empty()) return kAudio_ParamError;
  for (const auto& [id, other] : aggregates_)
    if (other.uid == agg.uid) return kAudioHardwareIllegalOperationError;
  // Searches plain devices only, so an aggregate cannot serve as subdevice or master.
  auto device_by_uid = [&](const std::string& uid) -> const Device* {
    for (const auto& [id, d] : devices_)
      if (d.uid == uid) return &d;
    return nullptr;
  };
  if (description.contains("taps")) {
    for (const auto& entry : description["taps"]) {
      if (!entry.contains("uid") || !entry["uid"].is_string()) return kAudio_ParamError;
      const std::string uid = entry["uid"].get<std::string>();
      auto t = std::find_if(taps_.begin(), taps_.end(),
                            [&](const auto& kv) { return kv.second.uid == uid; });
      if (t == taps_.end()) return kAudioHardwareBadObjectError;
      // Only one tap is kept; with several entries the last one wins, though each must exist.
      agg.tap = t->first;
    }
  }
  const Device* master = nullptr;
  if (description.contains("subdevices")) {
    // Subdevices are checked but not stored; only the master's rate and the tap shape the
    // aggregate.
    for (const auto& entry : description["subdevices"]) {
      if (!entry.contains("uid") || !entry["uid"].is_string() ||
          !device_by_uid(entry["uid"].get<std::string>()))
        return kAudioHardwareBadDeviceError;
    }
  }
  if (description.contains("master")) {
    if (!description["master"].is_string()) return kAudio_ParamError;
    master = device_by_uid(description["master"].get<std::string>());
    if (!master) return kAudioHardwareBadDeviceError;
  }
  // An override wins over the derived rates. A negative one leaves nominal_rate_hz empty, which
  // hides the rate property while cycles follow the tap's rate.
  if (aggregate_rate_) {
    if (*aggregate_rate_ >= 0) agg.nominal_rate_hz = aggregate_rate_;
  } else if (master) {
    agg.nominal_rate_hz = master->nominal_rate_hz;
  } else if (auto t = taps_.find(agg.tap); t != taps_.end()) {
    agg.nominal_rate_hz = t->second.rate_hz;
  } else {
    agg.nominal_rate_hz = 48000;
  }
  AudioObjectID id = next_id_++;
  aggregates_[id] = std::move(agg);
  last_aggregate_description_ = description;
  *out_device = id;
  return noErr;
}

OSStatus SimCoreAudio::AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = injected_locked(SimCall::AudioHardwareDestroyAggregateDevice, 0)) return s;
  return aggregates_.erase(device) ? noErr : kAudioHardwareBadObjectError;
}

// Registers a block for a device or aggregate; the dispatch queue is ignored, since blocks run on
// the thread that drives the cycles.
OSStatus SimCoreAudio::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc,
                                                          AudioObjectID device, dispatch_queue_t,
                                                          AudioDeviceIOBlock block) {
  std::lock_guard lock(mutex_);
  if (!out_proc || !block) return kAudio_ParamError;
  if (OSStatus s = injected_locked(SimCall::AudioDeviceCreateIOProcIDWithBlock, 0)) return s;
  if (!devices_.contains(device) && !aggregates_.contains(device))
    return kAudioHardwareBadDeviceError;
  AudioDeviceIOProcID id = next_proc_++;
  IoProc proc;
  proc.device = device;
  proc.block = std::move(block);
  io_procs_[id] = std::move(proc);
  *out_proc = id;
  return noErr;
}

OSStatus SimCoreAudio::AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = injected_locked(SimCall::AudioDeviceDestroyIOProcID, 0)) return s;
  auto it = io_procs_.find(proc);
  // The proc must be named together with the device it was created on. Only the stored id is
  // compared, so this works even after the device has been destroyed.
  if (it == io_procs_.end() || it->second.device != device) return kAudioHardwareBadObjectError;
  io_procs_.erase(it);
  return noErr;
}

OSStatus SimCoreAudio::AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = injected_locked(SimCall::AudioDeviceStart, 0)) return s;
  auto it = io_procs_.find(proc);
  if (it == io_procs_.end() || it->second.device != device) return kAudioHardwareBadObjectError;
  it->second.running = true;
  // The first cycle is due at once. The driver may be waiting without a deadline when nothing
  // runs, so it has to be woken. The frame counter is not reset, so a restarted proc continues
  // where it stopped.
  it->second.next_due = std::chrono::steady_clock::now();
  driver_cv_.notify_all();
  return noErr;
}

OSStatus SimCoreAudio::AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = injected_locked(SimCall::AudioDeviceStop, 0)) return s;
  auto it = io_procs_.find(proc);
  if (it == io_procs_.end() || it->second.device != device) return kAudioHardwareBadObjectError;
  // Cycles run under mutex_, so once this returns no block is still in progress for the proc. The
  // driver is not woken; it finds the proc stopped at its next pass.
  it->second.running = false;
  return noErr;
}

// Mixes one frame of the processes the tap hears. The sum is not clamped: two signals at 0.75 give
// 1.5.
float SimCoreAudio::tap_sample_locked(const Tap& tap, std::uint64_t frame,
                                      std::uint32_t rate) const {
  float sum = 0;
  for (const auto& [id, p] : processes_) {
    bool listed = std::find(tap.listed.begin(), tap.listed.end(), id) != tap.listed.end();
    // Without exclusive the tap hears just the listed processes; with it, all but those. With id 5
    // listed and exclusive set, 5 is skipped and 6 is mixed in. The map is read each time, so
    // processes added later join an exclusive tap.
    if (listed == tap.description.exclusive) continue;
    if (!p.spec.running_output || !p.spec.signal) continue;
    sum += p.spec.signal(frame, rate);
  }
  return sum;
}

// Runs one cycle for a proc: works out the input layout from its aggregate's tap or its device,
// fills the sample buffers, calls the block and advances the frame counter. The block is called
// even when there are no input channels, with an empty list; the output list is empty in each
// case.
void SimCoreAudio::run_cycle_locked(IoProc& proc) {
  const std::uint32_t frames = frames_per_cycle_;
  const auto rate = std::uint32_t(device_rate_locked(proc.device));
  AudioBufferList input{0, nullptr};
  AudioBufferList output{0, nullptr};
  AudioTimeStamp now{double(proc.frame), 0};

  std::uint32_t channels = 0;
  bool non_interleaved = false;
  bool int16 = false;
  const Tap* tap = nullptr;
  const Device* device = nullptr;
  if (auto a = aggregates_.find(proc.device); a != aggregates_.end()) {
    // When the tap is gone, channels stays 0 and the block runs without input.
    auto t = taps_.find(a->second.tap);
    if (t != taps_.end()) {
      tap = &t->second;
      channels = std::max<std::uint32_t>(tap->format.channels, 1);
      non_interleaved = tap->format.non_interleaved;
      int16 = tap->format.sample == TapFormat::Sample::Int16;
    }
  } else if (auto d = devices_.find(proc.device); d != devices_.end()) {
    device = &d->second;
    channels = device->input_channels;
  } else {
    // The block is not called and the frame counter stands still.
    return;  // the device is gone
  }

  if (channels > 0) {
    // The storage belongs to the proc, so it is reused between cycles. Resizing can move it, so
    // the buffer pointers are taken only after this.
    proc.samples.resize(std::size_t(frames) * channels);
    proc.samples16.resize(std::size_t(frames) * channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
      float v = 0;
      if (tap)
        v = tap_sample_locked(*tap, proc.frame + f, rate);
      else if (device->input)
        v = device->input(proc.frame + f, rate);
      for (std::uint32_t c = 0; c < channels; ++c) {
        // With 512 frames of stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7 when interleaved
        // and at 512 + 3 = 515 when not. Every channel gets the same value.
        std::size_t index =
            non_interleaved ? std::size_t(c) * frames + f : std::size_t(f) * channels + c;
        proc.samples[index] = v;
        // Clamped before scaling so that a loud mix cannot overflow 16 bits: 1.5 becomes 32767 and
        // 0.5 becomes 16384. The float copy keeps the unclamped value.
        proc.samples16[index] = std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
      }
    }
    std::uint32_t buffers = non_interleaved ? channels : 1;
    proc.buffers.resize(buffers);
    for (std::uint32_t b = 0; b < buffers; ++b) {
      std::uint32_t per = non_interleaved ? 1 : channels;
      // Non-interleaved channels lie one after another, frames samples apart; interleaved data has
      // a single buffer at offset 0.
      std::size_t offset = std::size_t(b) * frames;
      void* data = int16 ? static_cast<void*>(proc.samples16.data() + offset)
                         : static_cast<void*>(proc.samples.data() + offset);
      // For 512 frames of stereo Float32 this is one buffer of 4096 bytes, or two of 2048 when not
      // interleaved.
      proc.buffers[b] = AudioBuffer{per, std::uint32_t(frames * per * (int16 ? 2 : 4)), data};
    }
    input = AudioBufferList{buffers, proc.buffers.data()};
  }
  proc.block(&now, &input, &now, &output, &now);
  proc.frame += frames;
}

void SimCoreAudio::run_io_cycles(std::size_t cycles) {
  std::lock_guard lock(mutex_);
  // Runs on the calling thread without waiting. All running procs finish one cycle before any
  // starts the next, so their frame counters move in step.
  for (std::size_t i = 0; i < cycles; ++i) {
    for (auto& [id, proc] : io_procs_)
      if (proc.running) run_cycle_locked(proc);
  }
}

void SimCoreAudio::start_realtime_driver() {
  std::lock_guard lock(mutex_);
  // A second start does nothing while a driver exists. The new thread waits for mutex_ until this
  // method returns.
  if (driver_.joinable()) return;
  driver_stop_ = false;
  driver_ = std::thread([this] { driver_main(); });
}

void SimCoreAudio::stop_realtime_driver() {
  std::thread driver;
  {
    std::lock_guard lock(mutex_);
    driver_stop_ = true;
    driver_cv_.notify_all();
    // The thread is moved out under the lock but joined after it is released, because driver_main
    // needs mutex_ to see the flag and leave its loop. Without a driver the moved thread is not
    // joinable and the call does nothing more.
    driver = std::move(driver_);
  }
  if (driver.joinable()) driver.join();
}

void SimCoreAudio::driver_main() {
  // Linux allows 15 characters in a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "pelu-sim-audio");
  std::unique_lock lock(mutex_);
  while (!driver_stop_) {
    auto now = std::chrono::steady_clock::now();
    // Collects the earliest due time among the running procs, which decides how long to sleep.
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto& [id, proc] : io_procs_) {
      if (!proc.running) continue;
      if (proc.next_due <= now) {
        run_cycle_locked(proc);
        // 480 frames at 48000 Hz make a period of 10 ms. It is added to the previous due time
        // rather than to now, so small delays do not add up. Both settings are read anew each
        // cycle.
        auto period = std::chrono::duration<double>(double(frames_per_cycle_) /
                                                    device_rate_locked(proc.device));
        proc.next_due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        if (proc.next_due < now) proc.next_due = now;  // catch up after a stall, do not burst
      }
      if (!next || proc.next_due < *next) next = proc.next_due;
    }
    // Both waits release mutex_ so other calls can proceed. A start or stop request ends the wait
    // early, and an early wake is harmless because the loop checks the flag and due times again.
    if (next)
      driver_cv_.wait_until(lock, *next);
    else
      driver_cv_.wait(lock);
  }
}

}  // namespace pelu::platform::sim
