// Creation of a browser: a WebKit web view in the engine's web context, served by a
// client. The views layer wraps this in its browser view.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "engine/browser/cef_client.h"
#include "engine/cef_browser.h"
#include "engine/cef_string.h"

namespace engine {

// Creates a browser for `client` showing `url` (nothing loads when it is empty), its
// view added to `parent` when that is given (the caller then places and shows it).
// The browser stays open until its view is destroyed (with its parent, or
// gtk_widget_destroy on the view). Null before CefInitialize or after CefShutdown.
// On TID_UI.
CefRefPtr<CefBrowser> createBrowser(CefRefPtr<CefClient> client,
                                    const CefString& url,
                                    GtkContainer* parent);

// The view of a browser made by createBrowser, or null for any other browser object
// or a closed one. On TID_UI.
GtkWidget* browserWidget(CefRefPtr<CefBrowser> browser);

// Adds a script to `browser` that runs at the start of every later document of its main
// frame (of every frame when `allFrames`), before the page's own scripts, whichever web
// process the document lands in. False for a browser not made by this engine or closed.
// On TID_UI.
bool addUserScript(CefRefPtr<CefBrowser> browser, const std::string& code, bool allFrames);

}  // namespace engine
