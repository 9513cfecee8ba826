// X11 pieces the benchmark programs share.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace bench {

// The title of a window holding `text`, searched through the whole tree below `window`;
// with `viewable`, only a window that is mapped and shown counts.
std::optional<std::string> windowTitleWith(Display* display,
                                           Window window,
                                           const std::string& text,
                                           bool viewable = false);

}  // namespace bench
