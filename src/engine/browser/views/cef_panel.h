// CefPanel: a view holding child views, each at its bounds (a GtkFixed), or all filling
// the panel after SetToFillLayout. Use on TID_UI only.
#pragma once

#include <vector>

#include "engine/browser/views/cef_panel_delegate.h"
#include "engine/browser/views/cef_view.h"

class CefPanel : public CefView {
 public:
  // A new panel, not in any window, with no children.
  static CefRefPtr<CefPanel> CreatePanel(CefRefPtr<CefPanelDelegate> delegate);

  CefRefPtr<CefPanel> AsPanel() override { return this; }

  // Adds `view` as the last (topmost) child; a view that has a parent leaves it first.
  // The delegates hear OnParentViewChanged and OnChildViewChanged; a view that joins a
  // window hears OnWindowChanged (and a browser view's browser starts).
  virtual void AddChildView(CefRefPtr<CefView> view);
  // Takes `view` out; it stays usable and can be added elsewhere.
  virtual void RemoveChildView(CefRefPtr<CefView> view);
  size_t GetChildViewCount() const { return children_.size(); }
  CefRefPtr<CefView> GetChildViewAt(int index);
  // From now on every child fills the panel; lays out at once.
  void SetToFillLayout();
  // Lays out the children now (fill layout: each gets the panel's size, then its
  // delegate's OnLayoutChanged).
  void Layout();
  CefRefPtr<CefPanelDelegate> GetDelegate();

  void SetBackgroundColor(cef_color_t color) override;
  void RequestFocus() override;
  void layoutChildren() override;
  void windowChanged(bool added) override;

 protected:
  CefPanel(GtkWidget* widget, CefRefPtr<CefPanelDelegate> delegate);
  // Puts `child`'s widget into this panel's container / takes it out.
  virtual void attachWidget(CefView* child);
  virtual void detachWidget(CefView* child);
  // Places `child`'s widget at its bounds.
  virtual void placeChild(CefView* child);
  virtual bool isFillLayout() const { return fill_; }
  // True while the panel is in a window (or is one).
  bool inWindow();

  std::vector<CefRefPtr<CefView>> children_;
  bool fill_ = false;

  friend class CefView;

 private:
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data);
};
