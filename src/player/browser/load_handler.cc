// Show after the first load, reload after a failed application load, iframe-app scripts.
#include "player/browser/load_handler.h"

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/url_constants.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/client_manager.h"
#include "player/browser/window_manager.h"

namespace {

std::string instanceParameter() {
  return InstanceParameters::getInstance().getString("instance");
}

}  // namespace

void LoadHandler::AddContent(const CefString& frameName, CefRefPtr<CefDictionaryValue> options) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[LoadHandler] AddContent" << frameName;
  std::string script;
  if (options && options->GetType("onload") == VTYPE_STRING) {
    LOG(INFO) << "[LoadHandler] options has onload";
    script = options->GetString("onload").ToString();
  }
  frameScripts[frameName.ToString()] = script;
}

void LoadHandler::RemoveContent(const CefString& frameName) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[LoadHandler] RemoveContent" << frameName;
  frameScripts.erase(frameName.ToString());
}

std::string LoadHandler::scriptFor(const std::string& frameName) const {
  auto entry = frameScripts.find(frameName);
  return entry == frameScripts.end() ? std::string() : entry->second;
}

void LoadHandler::OnLoadStart(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              cef_transition_type_t transitionType) {
  CEF_REQUIRE_UI_THREAD();
  if (frame && frame->IsMain()) {
    ClientManager::GetInstance()->ResetPaintWatchdog(browser);
  }
}

void LoadHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            int httpStatusCode) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[LoadHandler] Frame finished loading. URL: " << instanceParameter()
            << frame->GetURL() << ", Frame ID: " << static_cast<long long>(frame->GetIdentifier())
            << ", Frame Name: " << frame->GetName() << ", HTTP Status Code: " << httpStatusCode;
  if (!windowShown && frame->IsMain()) {
    windowShown = true;
    if (!CefPostDelayedTask(
            TID_UI, [] { WindowManager::instance().showWindow(); }, 1000)) {
      LOG(ERROR) << "[LoadHandler] failed to post showWindow to UI thread";
    }
  }
  std::string name = frame->GetName().ToString();
  std::string script = scriptFor(name);
  if (!script.empty()) {
    LOG(INFO) << "[LoadHandler] frame has onload script" << name << script;
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
  } else {
    LOG(INFO) << "[LoadHandler] frame does not have onload option" << name;
  }
}

void LoadHandler::OnLoadError(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              cef_errorcode_t errorCode,
                              const CefString& errorText,
                              const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  LOG(ERROR) << "[LoadHandler] OnLoadError" << instanceParameter()
             << (frame ? frame->GetName() : CefString()) << errorText << failedUrl;
  if (failedUrl.ToString() != kPlayerIndexUrl) {
    return;
  }
  LOG(WARNING) << "[LoadHandler] Reloading main app due to error in 15s" << instanceParameter();
  CefRefPtr<LoadHandler> self(this);
  if (!CefPostDelayedTask(
          TID_UI, [self, browser] { self->ReloadMainApp(browser); }, 15000)) {
    LOG(ERROR) << "[LoadHandler] failed to post delayed Reload to UI thread";
  }
}

void LoadHandler::ReloadMainApp(CefRefPtr<CefBrowser> browser) {
  if (!browser) {
    return;
  }
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<LoadHandler> self(this);
    if (!CefPostTask(TID_UI, [self, browser] { self->ReloadMainApp(browser); })) {
      LOG(ERROR) << "[LoadHandler] failed to post Reload to UI thread";
    }
    return;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    return;
  }
  if (browser->IsLoading()) {
    LOG(WARNING) << "[LoadHandler] Ignoring since we are still loading" << instanceParameter();
    return;
  }
  LOG(WARNING) << "[LoadHandler] Loading main app" << instanceParameter();
  frame->LoadURL(kPlayerIndexUrl);
}
