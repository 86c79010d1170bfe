// A minimal system tray host for a bare X server (Xvfb has none): it owns
// _NET_SYSTEM_TRAY_S<screen>, docks every icon that asks into a strip at the top
// right of the screen, and prints one line per docked icon with its frame in
// root coordinates:
//
//   docked X Y WIDTH HEIGHT
//
// Used by the screenshot script and the tests to make the program's tray icon
// real on a virtual display. Runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kIconSize = 24;
constexpr long kRequestDock = 0;

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "tray_host: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int strip_width = 8 * kIconSize;
  const int strip_x = DisplayWidth(dpy, screen) - strip_width;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0xe6e6e6;
  attributes.override_redirect = True;
  const Window strip =
      XCreateWindow(dpy, root, strip_x, 0, strip_width, kIconSize, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XMapRaised(dpy, strip);
  // Without a window manager a new window covers the strip: it is raised again
  // whenever a top-level window is mapped or restacked.
  XSelectInput(dpy, root, SubstructureNotifyMask);

  char selection_name[64];
  std::snprintf(selection_name, sizeof selection_name, "_NET_SYSTEM_TRAY_S%d", screen);
  const Atom selection = XInternAtom(dpy, selection_name, False);
  const Atom opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(dpy, "MANAGER", False);
  const Atom orientation = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  long horizontal = 0;
  XChangeProperty(dpy, strip, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&horizontal), 1);

  XSetSelectionOwner(dpy, selection, strip, CurrentTime);
  if (XGetSelectionOwner(dpy, selection) != strip) {
    std::fprintf(stderr, "tray_host: another tray host owns %s\n", selection_name);
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(strip);
  XSendEvent(dpy, root, False, StructureNotifyMask, &announce);
  XFlush(dpy);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if ((event.type == MapNotify && event.xmap.window != strip) ||
        (event.type == ConfigureNotify && event.xconfigure.window != strip)) {
      XRaiseWindow(dpy, strip);
      XFlush(dpy);
      continue;
    }
    if (event.type != ClientMessage || event.xclient.message_type != opcode) continue;
    if (event.xclient.data.l[1] != kRequestDock) continue;
    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
    const int x = docked++ * kIconSize;
    XReparentWindow(dpy, icon, strip, x, 0);
    XResizeWindow(dpy, icon, kIconSize, kIconSize);
    XMapRaised(dpy, icon);
    XSync(dpy, False);
    std::printf("docked %d %d %d %d\n", strip_x + x, 0, kIconSize, kIconSize);
    std::fflush(stdout);
  }
}
