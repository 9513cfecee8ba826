// WebPlayer: one native frame of the player page, kept by MediaPlayerManager under its
// uuid and shared with the frame's client: the content browser at a fixed rectangle of
// the player window, and the options the page gave it.
//
// Threads: every field on TID_UI, except the options, which the client also reads on
// TID_IO; they are swapped and read under the record's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/cef_browser.h"
#include "engine/cef_values.h"

struct WebPlayer {
  std::string uuid;  // the page element's id
  std::string uri;   // the URL last loaded into the frame
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  CefRefPtr<CefClient> client;  // the frame's WebPlayerClient, until its browser closed
  CefRefPtr<CefBrowser> browser;

  // The options dictionary, null for none. Any thread. The dictionary is never changed
  // after it was set: a new one replaces it.
  CefRefPtr<CefDictionaryValue> options() const {
    std::lock_guard<std::mutex> lock(optionsMutex_);
    return options_;
  }
  // Replaces the options by a copy of `options` (none for null). Any thread.
  void setOptions(CefRefPtr<CefDictionaryValue> options) {
    CefRefPtr<CefDictionaryValue> copy = options ? options->Copy(false) : nullptr;
    std::lock_guard<std::mutex> lock(optionsMutex_);
    options_.swap(copy);
  }

 private:
  mutable std::mutex optionsMutex_;
  CefRefPtr<CefDictionaryValue> options_;
};
