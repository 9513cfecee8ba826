// CefView: one element of the views layer, a GTK widget with bounds relative to its
// parent view, in device-independent pixels (GTK's application pixels). Views are
// reference-counted; a parent holds its children. Use on TID_UI only.
#pragma once

#include <gtk/gtk.h>

#include "engine/browser/cef_browser_settings.h"
#include "engine/browser/views/cef_view_delegate.h"
#include "engine/cef_rect.h"
#include "engine/cef_ref.h"

class CefBrowserView;
class CefPanel;
class CefWindow;

class CefView : public virtual CefBaseRefCounted {
 public:
  void AddRef() const override { refCount_.AddRef(); }
  bool Release() const override;
  bool HasOneRef() const override { return refCount_.HasOneRef(); }
  bool HasAtLeastOneRef() const override { return refCount_.HasAtLeastOneRef(); }

  // This view as its kind, or null.
  virtual CefRefPtr<CefBrowserView> AsBrowserView();
  virtual CefRefPtr<CefPanel> AsPanel();
  virtual CefRefPtr<CefWindow> AsWindow();

  // Moves and sizes the view inside its parent; a change lays out its children and then
  // tells the delegate (OnLayoutChanged).
  virtual void SetBounds(const CefRect& bounds);
  // The bounds last set or laid out.
  virtual CefRect GetBounds();
  CefPoint GetPosition();
  CefSize GetSize();
  // Shows or hides the view. A hidden browser view's page keeps loading and running.
  virtual void SetVisible(bool visible);
  virtual bool IsVisible();
  // Gives the view the keyboard focus (a panel: its first child).
  virtual void RequestFocus();
  // Colour drawn behind the view's content (ARGB).
  virtual void SetBackgroundColor(cef_color_t color);
  cef_color_t GetBackgroundColor() { return background_; }
  // The window the view is in, or null.
  CefRefPtr<CefWindow> GetWindow();
  // The parent view, or null.
  CefRefPtr<CefView> GetParentView();
  // Asks for a layout of the view's window soon (in an idle callback).
  void InvalidateLayout();
  CefRefPtr<CefViewDelegate> GetDelegate() { return delegate_; }

  // Engine-internal.
  GtkWidget* widget() const { return widget_; }
  CefView* parent() const { return parent_; }
  void setParent(CefView* parent) { parent_ = parent; }
  // Stores `bounds` and places the widget; false when nothing changed.
  bool storeBounds(const CefRect& bounds);
  // Lays out the children (panels and windows).
  virtual void layoutChildren() {}
  // Tells this view and its descendants that they joined or left a window.
  virtual void windowChanged(bool added);

 protected:
  // Takes a reference on `widget` (sinking a floating one) and shows it.
  CefView(GtkWidget* widget, CefRefPtr<CefViewDelegate> delegate);
  ~CefView() override;

  GtkWidget* widget_;
  CefView* parent_ = nullptr;  // the parent holds this view, not the other way round
  CefRect bounds_;
  cef_color_t background_ = 0;
  bool visible_ = true;
  CefRefPtr<CefViewDelegate> delegate_;
  guint layoutSource_ = 0;

 private:
  mutable CefRefCount refCount_;
};

// GdkRGBA of an ARGB colour.
GdkRGBA cefColorToRgba(cef_color_t color);
