/*
 * Maps the status of an ended render process to a fixed lower-case name, with "unknown" for a
 * value outside the listed cases.
 */
#include "pelu/framework/window.h"

namespace pelu::fw {

const char* render_process_status_name(RenderProcessGone::Status status) {
  switch (status) {
    case RenderProcessGone::Status::Normal:
      return "normal";
    case RenderProcessGone::Status::Abnormal:
      return "abnormal";
    case RenderProcessGone::Status::Crashed:
      return "crashed";
    case RenderProcessGone::Status::Killed:
      return "killed";
  }
  return "unknown";
}

}  // namespace pelu::fw
