// CefWindow: a top-level window of the views layer, a GtkWindow holding a GtkOverlay.
// The first child view fills the window; later children (panels) sit in a GtkFixed layer
// above it at their bounds. Bounds of a window are in screen coordinates, including the
// window manager's frame. What the window manager states about the window (its frame,
// its Motif hints) goes through platform::XWindowService. Use on TID_UI only.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "engine/browser/views/cef_panel.h"
#include "engine/browser/views/cef_window_delegate.h"
#include "engine/cef_string.h"
#include "platform/x_window_service.h"

// The X11 window id of a top-level window.
using CefWindowHandle = unsigned long;

class CefWindow : public CefPanel {
 public:
  // Makes the window with the delegate's parent, frame, resizability and initial bounds
  // (realized, not shown), then calls its OnWindowCreated, where the delegate adds the
  // content and shows the window; the first Show uses the delegate's initial show
  // state. The engine keeps the window until it is destroyed.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);
  // The open window with the X11 window id `handle`; null when there is none.
  static CefRefPtr<CefWindow> GetForWindowHandle(CefWindowHandle handle);
  // Engine-internal: destroys every open window (at shutdown).
  static void closeAllWindows();

  CefRefPtr<CefWindow> AsWindow() override { return this; }

  void Show();
  void Hide();
  bool IsVisible() override;
  void SetVisible(bool visible) override;
  void SetTitle(const CefString& title);
  CefString GetTitle();
  // Screen bounds including the frame; SetBounds moves the frame's corner to x, y and
  // sizes the window so that frame and content take width x height, also before the
  // window is mapped (the content is sized again once the window manager reports its
  // frame; until then GetBounds returns the bounds set).
  void SetBounds(const CefRect& bounds) override;
  CefRect GetBounds() override;
  // Screen bounds of the content area (without the frame).
  CefRect GetClientAreaBoundsInScreen();
  // Asks the window manager for full screen; OnWindowFullscreenTransition follows. With
  // no window manager (none has set _NET_SUPPORTING_WM_CHECK) the window places itself
  // over the monitor that holds most of its bounds from before, again whenever the screen's
  // monitors change, and leaving full screen puts those bounds back; bounds set meanwhile
  // take their place.
  void SetFullscreen(bool fullscreen);
  bool IsFullscreen();
  // Keeps the window above normal windows (window manager state "above").
  void SetAlwaysOnTop(bool onTop);
  bool IsAlwaysOnTop();
  // Gives the window the input focus through the window manager.
  void Activate();
  bool IsActive();
  // Raises the window above its siblings.
  void BringToTop();
  void Minimize();
  void Maximize();
  void Restore();
  // Closes the window when the delegate's CanClose agrees: OnWindowClosing, the content
  // (browsers close), OnWindowDestroyed.
  void Close();
  bool IsClosed() { return closed_; }
  // The X11 window id; 0 once closed.
  CefWindowHandle GetWindowHandle();
  // True while the window is mapped (shown by the toolkit, whether or not the window
  // manager has framed it yet).
  bool IsMapped();
  // Physical pixels per device-independent pixel of the window (1 once closed).
  int GetScaleFactor();

  // The window manager's frame around the content in physical pixels as it reports it;
  // zeros without a frame or before it has reported one.
  CefInsets GetFrameInsets();
  // Asks the window manager for the frame it gives the window (also before the window is
  // mapped) and waits up to `timeoutMs` for the answer; blocks the UI thread meanwhile.
  // The frame as GetFrameInsets reports it afterwards.
  CefInsets RequestFrameInsets(int timeoutMs);
  // True unless the window asks the window manager for no frame (Motif decorations 0).
  bool IsFramed();
  // Shows (true) or takes away (false) the window manager's frame: title bar, border and
  // controls, through the window's Motif hints; the functions it offers stay.
  void SetFramed(bool framed);
  // Takes the minimise and maximise functions (and their buttons and menu entries) from
  // the window; its other functions stay as they were.
  void RemoveMinimizeMaximize();

  void SetBackgroundColor(cef_color_t color) override;
  void RequestFocus() override;
  CefRefPtr<CefWindowDelegate> GetWindowDelegate() { return windowDelegate_; }

  void layoutChildren() override;
  // Engine-internal: the child that fills the window (null when there is none).
  CefView* fillChild() const { return fillChild_; }

 protected:
  void attachWidget(CefView* child) override;
  void detachWidget(CefView* child) override;
  void placeChild(CefView* child) override;
  bool isFillLayout() const override { return true; }

 private:
  explicit CefWindow(CefRefPtr<CefWindowDelegate> delegate);
  ~CefWindow() override;

  void destroyWindow();
  // The frame as the window manager reports it (_NET_FRAME_EXTENTS); nullopt until it has.
  std::optional<platform::FrameExtents> frameExtents();
  // Sizes and places the window so that frame and content make requestedBounds_; keeps
  // boundsPending_ while the frame is still unknown.
  void applyBounds();
  // Asks the window manager to report the frame of the not yet mapped window.
  void requestFrameExtents();
  // True when an EWMH window manager runs on the window's screen.
  bool windowManagerRunning();
  // Full screen without a window manager: covers the monitor that holds most of the
  // bounds to return to (the primary one when none does).
  void placeOverMonitor();
  static void onMonitorsChanged(GdkScreen* screen, gpointer data);
  static gboolean onProperty(GtkWidget* widget, GdkEventProperty* event, gpointer data);
  static gboolean onMap(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void onDestroy(GtkWidget* widget, gpointer data);
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static void onActive(GObject* object, GParamSpec* pspec, gpointer data);
  static void onOverlayAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data);

  CefRefPtr<CefWindowDelegate> windowDelegate_;
  GtkWidget* overlay_;  // child of the window
  GtkWidget* layer_;    // GtkFixed overlay above the fill child
  CefView* fillChild_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  cef_show_state_t initialState_ = CEF_SHOW_STATE_NORMAL;
  bool closed_ = false;
  bool closing_ = false;
  bool fullscreen_ = false;
  // Full screen placed by the window itself; the bounds to return to.
  bool ownFullscreen_ = false;
  CefRect restoreBounds_;
  bool alwaysOnTop_ = false;
  CefRect requestedBounds_;     // outer bounds last set
  bool boundsPending_ = false;  // set again once the frame is known
  bool mappedByWm_ = false;     // the window manager has framed and mapped the window
  int allocatedWidth_ = 0;
  int allocatedHeight_ = 0;
};
