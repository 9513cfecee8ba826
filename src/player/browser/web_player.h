// WebPlayer: one native frame of the player page, kept by MediaPlayerManager under its
// uuid: the content browser at a fixed rectangle of the player window.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_values.h"

struct WebPlayer {
  std::string uuid;  // the page element's id
  std::string uri;   // the URL last loaded into the frame
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  CefRefPtr<CefDictionaryValue> options;
  CefRefPtr<CefBrowser> browser;
};
