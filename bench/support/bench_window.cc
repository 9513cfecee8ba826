/*
 * Searches an X window tree depth first, testing each window's own title before its children and
 * stopping at the first match.
 */
#include "support/bench_window.h"

namespace bench {

std::optional<std::string> windowTitleWith(Display* display,
                                           Window window,
                                           const std::string& text,
                                           bool viewable) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title = name;
    XFree(name);
    XWindowAttributes attributes;
    if (title.find(text) != std::string::npos &&
        (!viewable || (XGetWindowAttributes(display, window, &attributes) &&
                       attributes.map_state == IsViewable)))
      return title;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  // With an error handler that returns, a window that vanished during the walk ends only its own
  // branch; the caller goes on with the next sibling.
  if (!XQueryTree(display, window, &root, &parent, &children, &count))
    return std::nullopt;
  std::optional<std::string> found;
  for (unsigned int i = 0; i < count && !found; ++i)
    found = windowTitleWith(display, children[i], text, viewable);
  if (children)
    XFree(children);
  return found;
}

}  // namespace bench
