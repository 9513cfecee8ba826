// The connection is GDK's, so that requests and the toolkit's own stay in one order;
// reads of windows that may be gone run inside GDK's error trap instead of reaching its
// fatal default handler.
#include "platform/x_window_service.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <memory>

namespace platform {

XWindowService* XWindowService::get() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return nullptr;
  static std::unique_ptr<XWindowService> service;
  if (!service || service->display_ != GDK_DISPLAY_XDISPLAY(display))
    service.reset(new XWindowService(GDK_DISPLAY_XDISPLAY(display)));
  return service.get();
}

std::optional<FrameExtents> XWindowService::frameExtents(XWindowId window) {
  GdkDisplay* display = gdk_x11_lookup_xdisplay(display_);
  gdk_x11_display_error_trap_push(display);
  std::optional<FrameExtents> frame = reportedFrameExtents(display_, window);
  gdk_x11_display_error_trap_pop_ignored(display);
  return frame;
}

void XWindowService::requestFrameExtents(XWindowId window) {
  if (!supportsNetWmHint("_NET_REQUEST_FRAME_EXTENTS"))
    return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

FrameExtents XWindowService::awaitFrameExtents(XWindowId window, int timeoutMs) {
  return platform::requestFrameExtents(display_, window, timeoutMs);
}

bool XWindowService::supportsNetWmHint(const char* hint) {
  GdkDisplay* display = gdk_x11_lookup_xdisplay(display_);
  return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                             gdk_atom_intern(hint, FALSE));
}

bool XWindowService::windowManagerRunning() {
  GdkDisplay* display = gdk_x11_lookup_xdisplay(display_);
  Atom check = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
  auto checkWindow = [&](Window window) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display_, window, check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data);
    std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
    if (status != Success || type != XA_WINDOW || format != 32 || count != 1)
      return None;
    return static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  };
  // The manager's check window names itself; a stale root property names a window that
  // is gone or does not.
  gdk_x11_display_error_trap_push(display);
  Window manager = checkWindow(DefaultRootWindow(display_));
  bool running = manager != None && checkWindow(manager) == manager;
  gdk_x11_display_error_trap_pop_ignored(display);
  return running;
}

std::vector<long> XWindowService::motifHints(XWindowId window) {
  return platform::motifHints(display_, window);
}

void XWindowService::setFramed(XWindowId window, bool framed) {
  setWindowFramed(display_, window, framed);
}

void XWindowService::removeMinimizeMaximize(XWindowId window) {
  platform::removeMinimizeMaximize(display_, window);
}

}  // namespace platform
