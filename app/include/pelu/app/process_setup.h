#pragma once
// The process set-up that runs first in main(), before anything of the
// application: the standard descriptors, SIGPIPE, the main thread's stack guard
// and its name.
//
// Thread: the main thread, once, before any other thread exists.

namespace pelu::app {

// Reopens each closed standard descriptor on /dev/null (so that nothing the program
// opens later takes the place of standard output or error), ignores SIGPIPE,
// installs the stack overflow handler and names the main thread "main". Ends the
// process when a step fails.
void prepare_process();

}  // namespace pelu::app
