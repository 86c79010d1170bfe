#pragma once
// Names the calling thread. Linux shows only the first 15 bytes of a thread name,
// so the system name is cut to fit; the full name stays the program's name for
// the thread (current_thread_name()).

#include <string>
#include <string_view>

namespace pelu::audio_capture {

void set_current_thread_name(std::string_view name);
// The full name given to this thread, or "" when it was never named.
std::string current_thread_name();

}  // namespace pelu::audio_capture
