#pragma once
// The control ops of the runtime's test faces: "opener.", "dialogs.", "tray.",
// "menu." and "windows". They exist only in a run with the simulated Mac's
// scenario file or control socket.

#include <memory>

#include "pelu/framework/qt/test_faces.h"
#include "pelu/platform/sim/control_ops.h"

namespace pelu::app {

void add_face_ops(platform::sim::ControlOps& ops, const std::shared_ptr<fw::qt::TestFaces>& faces);

}  // namespace pelu::app
