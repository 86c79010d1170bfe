#pragma once
// Names the calling thread. The system keeps only the first bytes of a thread
// name (15 on Linux, 63 on macOS), so the system name is cut to fit; the full
// name stays the program's name for the thread (current_thread_name()).

#include <string>
#include <string_view>

namespace pelu::audio_capture {

void set_current_thread_name(std::string_view name);
// The full name given to this thread, or "" when it was never named.
std::string current_thread_name();

}  // namespace pelu::audio_capture
