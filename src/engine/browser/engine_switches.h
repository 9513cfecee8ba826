// EngineSwitches: the effect of the browser process's final command line on this
// engine. Each switch with a WebKit counterpart becomes a web-context, web-view or
// website-policy setting; the others are listed once in the log as having no effect.
// Made once by EngineContext before its web context; read on TID_UI.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/cef_command_line.h"
#include "engine/cef_ref.h"

namespace engine {

class EngineSwitches {
 public:
  // Reads `commandLine`, sets the inspector's environment when it asks for a
  // remote-debugging port, and logs the switches without effect.
  explicit EngineSwitches(CefRefPtr<CefCommandLine> commandLine);

  // Context-wide settings: languages, sandbox. Before the first web process starts.
  void applyToContext(WebKitWebContext* context) const;
  // Per-view settings: file access, web security, popups, GPU, inspector, media. The
  // switch that turns web security off reaches only the application's own views: a view
  // of outside content (`outside`) keeps it on.
  void applyToSettings(WebKitSettings* settings, bool outside = false) const;
  // Website policies of a new view (autoplay); transfer full.
  WebKitWebsitePolicies* newWebsitePolicies() const;
  // True when console lines go to the engine's log ("enable-logging").
  bool consoleLogging() const { return consoleLogging_; }
  // The accepted page languages, e.g. "pt-BR,pt".
  std::string acceptLanguages() const;
  // The switches that this engine does not act on, in command-line order.
  const std::vector<std::string>& withoutEffect() const { return withoutEffect_; }

 private:
  bool fileAccessFromFiles_ = false;
  bool disableWebSecurity_ = false;
  bool popupsAllowed_ = false;
  bool noSandbox_ = false;
  bool fakeMediaDevices_ = false;  // WebKit's mock camera and microphone
  std::optional<WebKitHardwareAccelerationPolicy> acceleration_;
  std::optional<WebKitAutoplayPolicy> autoplay_;
  int inspectorPort_ = 0;
  bool consoleLogging_ = false;
  std::vector<std::string> languages_;
  std::vector<std::string> withoutEffect_;
};

}  // namespace engine
