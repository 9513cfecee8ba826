// A native frame's panel stays at its fixed rectangle on every layout pass.
#include "player/browser/proportional_panel.h"

#include "common/logger.h"
#include "engine/thread_check.h"

ProportionalPanel::ProportionalPanel(int32_t x, int32_t y, int32_t width, int32_t height)
    : x_(x), y_(y), width_(width), height_(height) {}

void ProportionalPanel::setRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  CEF_REQUIRE_UI_THREAD();
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void ProportionalPanel::OnParentViewChanged(CefRefPtr<CefView> view,
                                            bool added,
                                            CefRefPtr<CefView> parent) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ProportionalPanel] Parent changed - added: " << (added ? 1 : 0);
  if (added && parent) {
    view->InvalidateLayout();
    panel_ = view;
  } else if (!added) {
    // The panel holds this delegate: holding the panel beyond its parent would keep both.
    panel_ = nullptr;
  }
}

void ProportionalPanel::OnWindowChanged(CefRefPtr<CefView> view, bool added) {
  CEF_REQUIRE_UI_THREAD();
  // A window that closes lets go of its panels without taking them out one by one.
  if (!added)
    panel_ = nullptr;
}

void ProportionalPanel::OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& newBounds) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ProportionalPanel] OnLayoutChanged triggered - parent bounds: " << newBounds.x
            << newBounds.y << newBounds.width << "x" << newBounds.height << x_ << y_ << width_
            << height_;
  CefRefPtr<CefPanel> panel = view->AsPanel();
  if (!panel) {
    return;
  }
  panel->SetBounds(CefRect(x_, y_, width_, height_));
  panel->SetToFillLayout();
  LOG(INFO) << "[ProportionalPanel] Panel bounds set and fill layout applied";
}
