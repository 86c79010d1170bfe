#pragma once
// The simulated audio side of the Mac: audio processes with the signals they
// play, devices with nominal rates, process taps that mix their processes,
// aggregate devices around a tap, and I/O procs whose cycles run when a test says
// so (run_io_cycles) or, in the running program, from a real-time driver thread.
//
// Control side for tests: add and change processes and devices, choose the format
// of new taps, make any call fail with a chosen status, and read back what the code
// made (live taps, aggregate devices, I/O procs, the last descriptions).
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model. I/O blocks are called with that mutex held, so after AudioDeviceStop or
// AudioDeviceDestroyIOProcID returns, the block is not running and is not called
// again. A block must not call back into the simulation.

#include "pelu/platform/coreaudio.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelu::platform::sim {

// A signal as a function of the device's frame index and rate: the sample value.
using Signal = std::function<float(std::uint64_t frame, std::uint32_t rate_hz)>;
Signal silence();
Signal constant(float value);
Signal sine(double frequency_hz, float amplitude);

enum class SimCall {
  AudioObjectGetPropertyDataSize,
  AudioObjectGetPropertyData,
  AudioHardwareCreateProcessTap,
  AudioHardwareDestroyProcessTap,
  AudioHardwareCreateAggregateDevice,
  AudioHardwareDestroyAggregateDevice,
  AudioDeviceCreateIOProcIDWithBlock,
  AudioDeviceDestroyIOProcID,
  AudioDeviceStart,
  AudioDeviceStop,
};

// The sample format of the taps made from now on.
struct TapFormat {
  enum class Sample { Float32, Int16 };
  Sample sample = Sample::Float32;
  std::uint32_t channels = 1;
  bool non_interleaved = false;
  // The tap's rate; none: the default output device's nominal rate (48000 without one).
  std::optional<double> rate_hz;
};

struct ProcessSpec {
  std::int32_t pid = 0;
  std::string bundle_id;  // empty: the process has no bundle identifier
  bool running_output = false;
  bool running_input = false;
  Signal signal;  // what it plays while running output; none: silence
  // What the signal is, for reading back (the control side's signal object); may be null.
  NSObject signal_description;
};

// A process as the control side reads it back.
struct ProcessView {
  AudioObjectID object = kAudioObjectUnknown;
  ProcessSpec spec;
};

// A device as the control side reads it back.
struct DeviceView {
  AudioObjectID object = kAudioObjectUnknown;
  std::string uid;
  double nominal_rate_hz = 0;
  std::uint32_t input_channels = 0;
  std::uint32_t output_channels = 0;
  NSObject input_description;  // what its input plays, as set_device_input was told; null: silence
};

class SimCoreAudio final : public CoreAudio {
 public:
  SimCoreAudio();
  ~SimCoreAudio() override;
  SimCoreAudio(const SimCoreAudio&) = delete;
  SimCoreAudio& operator=(const SimCoreAudio&) = delete;

  // --- control side ---
  AudioObjectID add_process(ProcessSpec spec);
  void remove_process(AudioObjectID process);
  void set_running_output(AudioObjectID process, bool running);
  void set_running_input(AudioObjectID process, bool running);
  void set_signal(AudioObjectID process, Signal signal);

  // Adds the process unless another one has its pid (then none), in one step.
  std::optional<AudioObjectID> add_unique_process(ProcessSpec spec);
  // Changes the process with this pid in one step; false when there is none.
  bool update_process(std::int32_t pid, const std::function<void(ProcessSpec&)>& change);
  bool remove_process_with_pid(std::int32_t pid);
  std::optional<AudioObjectID> find_process(std::int32_t pid) const;
  // Every process, in the order they were added.
  std::vector<ProcessView> processes() const;

  // A hardware device; its input (for I/O procs on it) plays `input` on every channel.
  AudioObjectID add_device(std::string uid, double nominal_rate_hz,
                           std::uint32_t input_channels = 0, Signal input = {});
  void set_default_output_device(AudioObjectID device);  // kAudioObjectUnknown: none
  void set_default_input_device(AudioObjectID device);
  AudioObjectID default_output_device() const;
  AudioObjectID default_input_device() const;
  // Changes a hardware device's nominal rate and channel counts; false when it is
  // no hardware device.
  bool set_device_format(AudioObjectID device, double nominal_rate_hz, std::uint32_t input_channels,
                         std::uint32_t output_channels);
  std::optional<DeviceView> device(AudioObjectID device) const;
  // Changes what a hardware device's input plays (none: silence) and its
  // description for reading back; takes effect from the next I/O cycle. False when
  // it is no hardware device.
  bool set_device_input(AudioObjectID device, Signal input, NSObject description = nullptr);

  void set_tap_format(TapFormat format);
  // Nominal rate that new aggregate devices report; none: the main sub-device's rate,
  // else the tap's rate. A negative value makes the rate unreadable.
  void set_aggregate_rate(std::optional<double> rate_hz);
  void set_frames_per_cycle(std::uint32_t frames);

  // The next `times` calls of `call` (with `selector`, 0 for any) answer `status`;
  // times < 0: every call until clear_failures.
  void fail(SimCall call, OSStatus status, AudioObjectPropertySelector selector = 0, int times = 1);
  void clear_failures();

  // Runs `cycles` I/O cycles of every started I/O proc, on the calling thread.
  void run_io_cycles(std::size_t cycles);

  // A thread that runs I/O cycles in real time, for the running program.
  void start_realtime_driver();
  void stop_realtime_driver();

  std::size_t live_taps() const;
  std::size_t live_aggregate_devices() const;
  std::size_t live_io_procs() const;
  std::size_t running_io_procs() const;
  std::size_t taps_created() const;
  std::size_t calls(SimCall call) const;
  std::optional<CATapDescription> last_tap_description() const;
  std::optional<NSObject> last_aggregate_description() const;

  // --- CoreAudio ---
  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          std::uint32_t qualifier_size, const void* qualifier,
                                          std::uint32_t* out_size) override;
  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) override;
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description,
                                         AudioObjectID* out_tap) override;
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) override;
  OSStatus AudioHardwareCreateAggregateDevice(const NSObject& description,
                                              AudioObjectID* out_device) override;
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) override;
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc, AudioObjectID device,
                                              dispatch_queue_t queue,
                                              AudioDeviceIOBlock block) override;
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) override;
  OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) override;
  OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) override;

 private:
  struct Process {
    ProcessSpec spec;
  };
  struct Device {
    std::string uid;
    double nominal_rate_hz = 48000;
    std::uint32_t input_channels = 0;
    Signal input;
    std::uint32_t output_channels = 2;
    NSObject input_description;
  };
  struct Tap {
    CATapDescription description;
    std::vector<AudioObjectID> listed;  // the description's process objects
    TapFormat format;
    double rate_hz = 48000;
    std::string uid;
  };
  struct Aggregate {
    std::string uid;
    AudioObjectID tap = kAudioObjectUnknown;
    std::optional<double> nominal_rate_hz;  // none: unreadable
  };
  struct IoProc {
    AudioObjectID device = kAudioObjectUnknown;
    AudioDeviceIOBlock block;
    bool running = false;
    std::uint64_t frame = 0;     // frames delivered so far
    std::vector<float> samples;  // input storage, reused between cycles
    std::vector<std::int16_t> samples16;
    std::vector<AudioBuffer> buffers;
    std::chrono::steady_clock::time_point next_due;
  };

  OSStatus injected_locked(SimCall call, AudioObjectPropertySelector selector);
  OSStatus read_property_locked(AudioObjectID object, AudioObjectPropertySelector selector,
                                std::vector<std::uint8_t>& value);
  bool object_exists_locked(AudioObjectID object) const;
  double device_rate_locked(AudioObjectID device) const;
  void run_cycle_locked(IoProc& proc);
  float tap_sample_locked(const Tap& tap, std::uint64_t frame, std::uint32_t rate) const;
  void driver_main();

  struct Failure {
    SimCall call;
    OSStatus status;
    AudioObjectPropertySelector selector;
    int times;
  };

  mutable std::mutex mutex_;  // guards everything below
  AudioObjectID next_id_ = 100;
  std::map<AudioObjectID, Process> processes_;
  std::map<AudioObjectID, Device> devices_;
  std::map<AudioObjectID, Tap> taps_;
  std::map<AudioObjectID, Aggregate> aggregates_;
  std::map<AudioDeviceIOProcID, IoProc> io_procs_;
  AudioDeviceIOProcID next_proc_ = 1;
  AudioObjectID default_output_ = kAudioObjectUnknown;
  AudioObjectID default_input_ = kAudioObjectUnknown;
  TapFormat tap_format_;
  std::optional<double> aggregate_rate_;
  std::uint32_t frames_per_cycle_ = 512;
  std::vector<Failure> failures_;
  std::map<SimCall, std::size_t> calls_;
  std::size_t taps_created_ = 0;
  std::optional<CATapDescription> last_tap_description_;
  std::optional<NSObject> last_aggregate_description_;

  std::thread driver_;
  bool driver_stop_ = false;
  std::condition_variable driver_cv_;
};

}  // namespace pelu::platform::sim
