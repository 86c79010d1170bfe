// The I/O callback path allocates and frees nothing. This executable replaces the
// global allocation functions with ones that count calls made while an I/O block
// runs (a thread-local flag set around each block call).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "pelu/audio_capture/macos/tap_backend.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "test_support.h"

namespace {
// Being per thread, the flag leaves out what the worker and the test allocate while a block runs
// elsewhere.
thread_local bool t_in_io_block = false;
// The counters are atomic because the block can run on a different thread from the test that
// resets and reads them.
std::atomic<std::size_t> g_io_allocations{0};
std::atomic<std::size_t> g_io_frees{0};
// Counts the block calls, so that a zero in the other two counters can be told from a block that
// did not run.
std::atomic<std::size_t> g_io_cycles{0};

// Returns null on failure and leaves it to the calling operator to throw or to pass the null on.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (t_in_io_block) g_io_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing operators would take for exhausted memory.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become (100 +
  // 63) / 64 * 64 = 128.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  return p;
}

// Not inlined: GCC would otherwise see free() called on a pointer from operator
// new at each delete and warn, though the two are matched here.
[[gnu::noinline]] void release(void* p) noexcept {
  // Deleting a null pointer frees nothing and is not counted.
  if (p && t_in_io_block) g_io_frees.fetch_add(1, std::memory_order_relaxed);
  // free accepts memory from both malloc and aligned_alloc, so one release function serves all the
  // delete operators.
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, std::size_t(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, std::size_t(a))) return p;
  throw std::bad_alloc();
}
// The nothrow forms report failure by returning null, so the result goes out unchecked.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The sized and aligned forms ignore their extra arguments, since free needs neither.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
namespace sim = pelu::platform::sim;

// Forwards to the simulation and marks the time spent inside each I/O block.
class CountingCoreAudio final : public CoreAudio {
 public:
  // Holds a reference, so the simulation has to outlive this wrapper; the tests declare it first.
  explicit CountingCoreAudio(sim::SimCoreAudio& inner) : inner_(inner) {}
  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID o, const AudioObjectPropertyAddress* a,
                                          std::uint32_t qs, const void* q,
                                          std::uint32_t* size) override {
    return inner_.AudioObjectGetPropertyDataSize(o, a, qs, q, size);
  }
  OSStatus AudioObjectGetPropertyData(AudioObjectID o, const AudioObjectPropertyAddress* a,
                                      std::uint32_t qs, const void* q, std::uint32_t* size,
                                      void* data) override {
    return inner_.AudioObjectGetPropertyData(o, a, qs, q, size, data);
  }
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription& d, AudioObjectID* tap) override {
    return inner_.AudioHardwareCreateProcessTap(d, tap);
  }
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) override {
    return inner_.AudioHardwareDestroyProcessTap(tap);
  }
  OSStatus AudioHardwareCreateAggregateDevice(const NSObject& d, AudioObjectID* device) override {
    return inner_.AudioHardwareCreateAggregateDevice(d, device);
  }
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) override {
    return inner_.AudioHardwareDestroyAggregateDevice(device);
  }
  // The one call that is not a plain pass-through: the simulation receives a wrapper around the
  // block, and the backend gets the same result as without it.
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* proc, AudioObjectID device,
                                              dispatch_queue_t q,
                                              AudioDeviceIOBlock block) override {
    // The block is moved into the closure during registration, while the flag is off, so storing
    // the wrapper does not count against the I/O path.
    AudioDeviceIOBlock marked = [block = std::move(block)](
                                    const AudioTimeStamp* now, const AudioBufferList* in,
                                    const AudioTimeStamp* in_time, AudioBufferList* out,
                                    const AudioTimeStamp* out_time) {
      // The flag covers the block call alone. Whatever the simulation allocates around it to
      // prepare a cycle stays out of the counts.
      t_in_io_block = true;
      block(now, in, in_time, out, out_time);
      t_in_io_block = false;
      g_io_cycles.fetch_add(1, std::memory_order_relaxed);
    };
    return inner_.AudioDeviceCreateIOProcIDWithBlock(proc, device, q, std::move(marked));
  }
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) override {
    return inner_.AudioDeviceDestroyIOProcID(device, proc);
  }
  OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) override {
    return inner_.AudioDeviceStart(device, proc);
  }
  OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) override {
    return inner_.AudioDeviceStop(device, proc);
  }

 private:
  sim::SimCoreAudio& inner_;
};

struct FormatRow {
  const char* what;
  sim::TapFormat format;
  std::uint32_t frames_per_cycle;
};

// Runs the block through its different paths for several tap formats: normal sends, a full
// channel, cycles too long for one slot, and slots that were used before.
TEST(IoAllocation, TheIoBlockNeitherAllocatesNorFrees) {
  const FormatRow rows[] = {
      {"mono", {sim::TapFormat::Sample::Float32, 1, false, {}}, 512},
      {"stereo interleaved", {sim::TapFormat::Sample::Float32, 2, false, {}}, 512},
      {"stereo non-interleaved", {sim::TapFormat::Sample::Float32, 2, true, {}}, 480},
      {"cycles longer than a channel slot", {sim::TapFormat::Sample::Float32, 2, false, {}}, 10000},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.what);
    sim::SimCoreAudio inner;
    CountingCoreAudio ca(inner);
    sim::SimOsVersion os;
    inner.set_default_output_device(inner.add_device("speakers", 48000));
    inner.add_process({4242, "us.zoom.xos", true, false, sim::sine(1000, 0.5f)});
    inner.set_tap_format(row.format);
    inner.set_frames_per_cycle(row.frames_per_cycle);

    // The worker stalls on its first event, so that the channel fills and the
    // full-channel path runs as well.
    std::mutex gate;
    // Locked before the backend starts, so the worker's first event is sure to find the gate
    // closed.
    std::unique_lock closed(gate);
    std::atomic<bool> first{true};
    test::EventLog events;
    auto record = events.sink();
    TapBackend backend(ca, os);
    ASSERT_TRUE(backend.start("app:us.zoom.", 480, 16000, [&](CaptureEvent e) {
      // exchange returns true once, so later events pass straight through. The guard lives only
      // for this if statement: it waits for the gate and lets go of it at once.
      if (first.exchange(false)) std::lock_guard wait_for_the_test(gate);
      return record(std::move(e));
    }));
    // The counters are global and still hold the previous row's values; without the reset the
    // second row would end at 500 cycles.
    g_io_allocations = 0;
    g_io_frees = 0;
    g_io_cycles = 0;
    // A new thread starts with no thread-local state, so anything the block allocated on a
    // thread's first use would show up here.
    std::thread io_thread([&] { inner.run_io_cycles(200); });  // an I/O thread of its own
    io_thread.join();
    // Opened only after all 200 cycles have run against the stalled worker, which forces drops.
    closed.unlock();
    inner.run_io_cycles(50);  // and the recycled slots after the worker drained them
    // The overrun event shows that the worker is past the stall and has noticed the drops.
    ASSERT_TRUE(events.wait_count<Overrun>(1));
    auto counts = backend.stop();
    ASSERT_TRUE(counts);
    // Without a drop the full-channel path would not have run, and the zeros below would say
    // nothing about it.
    EXPECT_GT(counts->dropped, 0u);
    // 200 + 50 cycles: the block runs once per cycle, also when a cycle holds 10000 frames.
    EXPECT_EQ(g_io_cycles.load(), 250u);
    EXPECT_EQ(g_io_allocations.load(), 0u);
    EXPECT_EQ(g_io_frees.load(), 0u);
  }
}

// The same check with cycles driven by the simulation's realtime driver. How many run depends on
// timing, so the arrival of frames, not a cycle count, proves that the block ran.
TEST(IoAllocation, RealtimeDriverThread) {
  sim::SimCoreAudio inner;
  CountingCoreAudio ca(inner);
  sim::SimOsVersion os;
  inner.set_default_output_device(inner.add_device("speakers", 48000));
  inner.add_process({4242, "us.zoom.xos", true, false, sim::sine(1000, 0.5f)});
  test::EventLog events;
  TapBackend backend(ca, os);
  ASSERT_TRUE(backend.start("endpoint", 1600, 16000, events.sink()));
  g_io_allocations = 0;
  g_io_frees = 0;
  inner.start_realtime_driver();
  // Three frames of 1600 samples at 16000 Hz are 300 ms of sound.
  ASSERT_TRUE(events.wait_count<Frame>(3));
  // The driver is stopped before the backend is, and the counters are read after both.
  inner.stop_realtime_driver();
  ASSERT_TRUE(backend.stop());
  EXPECT_EQ(g_io_allocations.load(), 0u);
  EXPECT_EQ(g_io_frees.load(), 0u);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
