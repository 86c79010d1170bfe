#include "pelu/audio_capture/thread_name.h"

#include <pthread.h>

namespace pelu::audio_capture {

namespace {
thread_local std::string t_name;
constexpr std::size_t kSystemNameBytes = 15;
}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string system_name(name.substr(0, kSystemNameBytes));
  pthread_setname_np(pthread_self(), system_name.c_str());
}

std::string current_thread_name() { return t_name; }

}  // namespace pelu::audio_capture
