#pragma once
// Stand-in for the part of CoreAudio that the capture library uses: property
// reads on audio objects, process taps, aggregate devices and I/O blocks.
//
// The calls keep CoreAudio's names, argument order and 32-bit status codes so that
// the capture code reads like code for the real service. The program is handed one
// implementation at start-up (the simulation on this machine). Foundation values
// that the real calls take (NSArray, NSDictionary, NSNumber, NSString) are modelled
// as ordered JSON values; CoreFoundation strings as reference-counted `CFStringRef`.
//
// Thread safety: an implementation may be called from any thread. An I/O block runs
// on the implementation's I/O thread, one cycle at a time per I/O proc.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::platform {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// Builds a four-character code from its text, first character most significant.
constexpr std::uint32_t four_cc(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(four_cc("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(four_cc("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(four_cc("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(four_cc("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(four_cc("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(four_cc("!dev"));
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(four_cc("stop"));
inline constexpr OSStatus kAudio_ParamError = -50;

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = four_cc("glob");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList =
    four_cc("prs#");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = four_cc("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = four_cc("pbid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput = four_cc("piro");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput = four_cc("piri");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    four_cc("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    four_cc("dOut");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    four_cc("nsrt");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = four_cc("tfmt");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = four_cc("tuid");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = four_cc("uid ");

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

inline constexpr std::uint32_t kAudioFormatLinearPCM = four_cc("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// The 40-byte stream description that the tap format property holds.
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
  std::uint32_t mNumberChannels;
  std::uint32_t mDataByteSize;
  void* mData;
};

// CoreAudio's list has a trailing array; here the buffers are reached through a
// pointer to mNumberBuffers consecutive elements.
struct AudioBufferList {
  std::uint32_t mNumberBuffers;
  AudioBuffer* mBuffers;
};

struct AudioTimeStamp {
  double mSampleTime;
  std::uint64_t mHostTime;
};

// Foundation values (numbers, strings, arrays, dictionaries with ordered keys).
using NSObject = nlohmann::ordered_json;

// A CoreFoundation string reference: made by the service, released by the caller.
struct CFStringOpaque;
using CFStringRef = const CFStringOpaque*;
CFStringRef cf_string_create(std::string_view utf8);
std::string cf_string_utf8(CFStringRef string);
void CFRelease(CFStringRef string);

// The description of a process tap (CATapDescription).
struct CATapDescription {
  NSObject processes = NSObject::array();  // NSArray of NSNumber process object ids
  bool exclusive = false;                  // true: every process except `processes`
  bool mono = false;
  std::string name;
  bool is_private = false;
  int mute_behavior = 0;  // 0: the tapped audio keeps playing on its device

  static CATapDescription initMonoMixdownOfProcesses(NSObject processes);
  static CATapDescription initMonoGlobalTapButExcludeProcesses(NSObject processes);
  void setName(std::string value) { name = std::move(value); }
  void setPrivate(bool value) { is_private = value; }
  void setMuteBehavior(int value) { mute_behavior = value; }
};

using AudioDeviceIOProcID = std::uint64_t;
using dispatch_queue_t = void*;
// Called once per I/O cycle on the I/O thread: (now, input, input time, output, output time).
using AudioDeviceIOBlock =
    std::function<void(const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList*, const AudioTimeStamp*)>;

class CoreAudio {
 public:
  virtual ~CoreAudio() = default;

  virtual OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                                  const AudioObjectPropertyAddress* address,
                                                  std::uint32_t qualifier_size,
                                                  const void* qualifier,
                                                  std::uint32_t* out_size) = 0;
  // io_size: the buffer's size on entry, the bytes written on return.
  virtual OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                              const AudioObjectPropertyAddress* address,
                                              std::uint32_t qualifier_size, const void* qualifier,
                                              std::uint32_t* io_size, void* out_data) = 0;

  virtual OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description,
                                                 AudioObjectID* out_tap) = 0;
  virtual OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) = 0;

  virtual OSStatus AudioHardwareCreateAggregateDevice(const NSObject& description,
                                                      AudioObjectID* out_device) = 0;
  virtual OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) = 0;

  virtual OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc,
                                                      AudioObjectID device, dispatch_queue_t queue,
                                                      AudioDeviceIOBlock block) = 0;
  virtual OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  virtual OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  virtual OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
};

}  // namespace pelu::platform
