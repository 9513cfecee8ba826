// CefRect, CefSize, CefPoint: plain geometry values of the views layer and the window
// code, in device-independent pixels unless a caller says otherwise.
#pragma once

struct CefPoint {
  int x = 0;
  int y = 0;
  bool operator==(const CefPoint&) const = default;
};

struct CefSize {
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize&) const = default;
};

struct CefRect {
  CefRect() = default;
  CefRect(int xIn, int yIn, int widthIn, int heightIn)
      : x(xIn), y(yIn), width(widthIn), height(heightIn) {}
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefRect&) const = default;
};

// Widths of the four sides of a border, such as a window manager's frame.
struct CefInsets {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  bool operator==(const CefInsets&) const = default;
};
