#include "pelu/audio_capture/thread_name.h"

#include <pthread.h>

namespace pelu::audio_capture {

namespace {

thread_local std::string t_name;

// The longest system name, in bytes without the terminating zero. macOS names
// only the calling thread; Linux takes any thread's handle.
#if defined(__APPLE__)
constexpr std::size_t kSystemNameBytes = 63;
void set_system_name(const char* name) { pthread_setname_np(name); }
#elif defined(__linux__)
constexpr std::size_t kSystemNameBytes = 15;
void set_system_name(const char* name) { pthread_setname_np(pthread_self(), name); }
#else
constexpr std::size_t kSystemNameBytes = 0;
void set_system_name(const char*) {}
#endif

}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  const std::string system_name(name.substr(0, kSystemNameBytes));
  set_system_name(system_name.c_str());
}

std::string current_thread_name() { return t_name; }

}  // namespace pelu::audio_capture
