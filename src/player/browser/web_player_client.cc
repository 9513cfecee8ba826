// The client of a native frame's browser: its options, load reports, page scripts,
// content origin, keys and messages.
#include "player/browser/web_player_client.h"

#include <cmath>

#include "common/logger.h"
#include "common/path.h"
#include "common/url_constants.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/content_resource_provider.h"
#include "player/browser/media_player_manager.h"
#include "player/browser/player_client_base.h"
#include "player/renderer/native_bridge_renderer.h"
#include "player/renderer/native_frame_names.h"
#include "player/renderer/script_literal.h"

namespace {

// Carries one native frame from creation to close. The constructor queues the provider set-up and
// OnAfterCreated installs the page scripts. A request then passes the URL filter and the
// User-Agent choice on TID_IO before the resource manager sees it, while main-frame loads go to
// load_handler_ on TID_UI. The shared state is record_: callbacks fetch its options anew, so a
// replaced dictionary counts from the next callback on, and its browser tells the frame's own
// browser from popups that use the same client. OnBeforeClose clears that browser, after which
// load events and sendToParent messages are turned away.
bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Replaces the text between the first "(" and the first ")" after it by `platform` when
// `replace` says so for the current part; nothing without both brackets.
std::string withPlatform(const std::string& agent,
                         bool (*replace)(const std::string&),
                         const char* platform) {
  // Only the first bracket pair counts. In "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36
  // (KHTML, like Gecko)" the part is "X11; Linux x86_64"; the "(KHTML, like Gecko)" pair is never
  // looked at.
  const size_t open = agent.find('(');
  if (open == std::string::npos)
    return agent;
  const size_t close = agent.find(')', open);
  if (close == std::string::npos)
    return agent;
  const std::string part = agent.substr(open + 1, close - open - 1);
  if (!replace(part))
    return agent;
  // Both brackets survive: the head is cut after "(" and the tail starts at ")". With platform
  // "P", "A (B) C" has open 2 and close 4 and becomes "A (" + "P" + ") C".
  return agent.substr(0, open + 1) + platform + agent.substr(close);
}

// Reads a flag with a default: `absent` is the answer both for a null dictionary and for a missing
// key, so callers need no null check. "insecure" is asked with false, "camera" and "microphone"
// with true.
bool boolOption(CefRefPtr<CefDictionaryValue> options, const char* key, bool absent) {
  if (!options || !options->HasKey(key))
    return absent;
  return options->GetBool(key);
}

}  // namespace

WebPlayerClient::WebPlayerClient(std::shared_ptr<WebPlayer> record,
                                 WebPlayerLoadHandler* loadHandler)
    : resource_manager_(new CefResourceManager()),
      record_(std::move(record)),
      load_handler_(loadHandler) {
  // Reads record_, not the parameter: `record` was moved from in the initialiser list and is empty
  // by now.
  LOG(INFO) << "[WebPlayerClient] constructor with WebPlayer UUID: " << record_->uuid
            << " URL: " << record_->uri;
  // Static and given only the manager, so the queued task needs no reference to this client, whose
  // construction is still under way.
  SetupResourceManager(resource_manager_);
}

// Private in the class, so the client ends through its reference count and not by a direct delete.
// record_ is still valid here because members are destroyed after this body.
WebPlayerClient::~WebPlayerClient() {
  LOG(INFO) << "[WebPlayerClient] released for UUID: " << record_->uuid;
}

void WebPlayerClient::SetupResourceManager(CefRefPtr<CefResourceManager> manager) {
  if (!CefCurrentlyOn(TID_IO)) {
    // The lambda's own reference keeps the manager alive until the task runs, even if the client
    // is gone by then. On TID_IO the second call passes the thread check and adds the provider. If
    // posting fails, that is logged and the manager stays without the content provider.
    if (!CefPostTask(TID_IO, [manager] { SetupResourceManager(manager); }))
      LOG(ERROR) << "[WebPlayerClient] failed to post task on SetupResourceManager";
    return;
  }
  std::filesystem::path campaigns = Path::getCampaignsFolderPath();
  LOG(INFO) << "[WebPlayerClient] Setting up resource manager with content folder: "
            << campaigns.string();
  manager->AddProvider(new ContentResourceProvider(kContentOrigin, campaigns), 0, std::string());
}

bool WebPlayerClient::isUrlAllowed(const std::string& url) {
  // One reference is taken under the record's lock and used for the whole check. A concurrent
  // setOptions swaps in another dictionary and leaves this one as it was, so the list can't change
  // during the loop.
  CefRefPtr<CefDictionaryValue> options = record_->options();
  if (!options || !options->HasKey("allowed")) {
    LOG(INFO) << "[WebPlayerClient] No 'allowed' key found, allowing URL: " << url;
    return true;
  }
  // A missing key means no restriction, but a key of the wrong type denies everything: "allowed"
  // given as a plain string blocks each URL tested instead of acting as a single pattern.
  if (options->GetType("allowed") != VTYPE_LIST) {
    LOG(WARNING) << "[WebPlayerClient] 'allowed' key is not a list, denying URL: " << url;
    return false;
  }
  CefRefPtr<CefListValue> allowed = options->GetList("allowed");
  if (allowed->GetSize() == 0) {
    LOG(INFO) << "[WebPlayerClient] Empty 'allowed' array, blocking URL: " << url;
    return false;
  }
  for (size_t i = 0; i < allowed->GetSize(); ++i) {
    // An entry that is not a string becomes an empty pattern and is skipped below with the same
    // warning.
    const std::string pattern =
        allowed->GetType(i) == VTYPE_STRING ? allowed->GetString(i).ToString() : std::string();
    // find("") returns 0 for any text, so without this skip one empty entry would allow every URL.
    // A list holding nothing but empty entries therefore blocks all.
    if (pattern.empty()) {
      LOG(WARNING) << "[WebPlayerClient] Empty pattern at index " << static_cast<int32_t>(i);
      continue;
    }
    // Plain, case-sensitive substring match at any position, with no wildcards: the pattern
    // "/news/" allows a URL with the path "/news/today" but not one with "/News/today". The first
    // hit decides.
    if (url.find(pattern) != std::string::npos) {
      LOG(INFO) << "[WebPlayerClient] URL contains pattern '" + pattern + "', allowing: " << url;
      return true;
    }
  }
  LOG(INFO) << "[WebPlayerClient] URL matches no allowed patterns, blocking: " << url;
  return false;
}

std::string WebPlayerClient::mobileUserAgent(const std::string& agent) {
  LOG(INFO) << "[WebPlayerClient] Forcing mobile user agent";
  std::string result = agent;
  const size_t safari = result.find(" Safari/");
  // The token goes in front of the blank before "Safari/": "Chrome/1.0 Safari/537.36" becomes
  // "Chrome/1.0 Mobile/15E148 Safari/537.36". An agent that already holds "Mobile" doesn't get a
  // second one, and one without " Safari/" gets none.
  if (safari != std::string::npos && !contains(result, "Mobile"))
    result.insert(safari, " Mobile/15E148");
  // An agent that already names an iPhone or Android keeps its own platform text; anything else in
  // the first brackets is replaced.
  result = withPlatform(
      result,
      [](const std::string& part) {
        return !contains(part, "iPhone") && !contains(part, "Android");
      },
      "iPhone; CPU iPhone OS 16_6 like Mac OS X");
  LOG(INFO) << "[WebPlayerClient] Mobile user agent: " << result;
  return result;
}

std::string WebPlayerClient::desktopUserAgent(const std::string& agent) {
  LOG(INFO) << "[WebPlayerClient] Forcing desktop user agent";
  std::string result = agent;
  const size_t mobile = result.find("Mobile/");
  if (mobile != std::string::npos) {
    const size_t blank = result.find(' ', mobile);
    // Removes the token together with the blank after it, so no double blank stays behind. In
    // "Mobile/15E148 Safari/604.1" the blank lies 13 characters after the start, so 14 are erased
    // and "Safari/604.1" follows the preceding text directly. Without a later blank the token runs
    // to the end and everything from it on goes.
    result.erase(mobile, blank == std::string::npos ? std::string::npos : blank - mobile + 1);
  }
  // The reverse test of mobileUserAgent: only an iPhone or Android platform is replaced, so a
  // Linux or Mac agent keeps its own.
  result = withPlatform(
      result,
      [](const std::string& part) { return contains(part, "iPhone") || contains(part, "Android"); },
      "Windows NT 10.0; Win64; x64");
  LOG(INFO) << "[WebPlayerClient] Desktop user agent: " << result;
  return result;
}

std::string WebPlayerClient::consolePrefixScript(const std::string& uuid) {
  return appConsolePrefixScript(uuid);
}

// Builds a script that puts an object with only a postMessage function in place of window.parent.
// The function tags the message with contentUUID and hands it to cefNativeBridge. The uuid goes in
// through scriptStringLiteral, which makes it a script string whatever characters it holds.
std::string WebPlayerClient::parentOverrideScript(const std::string& uuid) {
  // Assigning contentUUID to a null or undefined message throws; the empty catch lets such a
  // message go on untagged. The fallback compares keptParent with window because a top-level
  // window is its own parent, and the message would otherwise come back to the page that sent it.
  return "(function() {\n"
         "  const uuid = " +
         scriptStringLiteral(uuid) +
         ";\n"
         "  const keptParent = window.parent;\n"
         "  const keptPostMessage = keptParent && keptParent.postMessage ? keptParent.postMessage\n"
         "                                                               : function() {};\n"
         "  window.parent = {\n"
         "    postMessage: function(message, targetOrigin) {\n"
         "      console.log('[NativeBridge] Intercepting parent.postMessage from UUID:', uuid);\n"
         "      if (window.cefNativeBridge && window.cefNativeBridge.sendToParent) {\n"
         "        try { message.contentUUID = uuid; } catch (e) {}\n"
         "        window.cefNativeBridge.sendToParent(uuid, message, targetOrigin || '*');\n"
         "      } else {\n"
         "        console.warn('[NativeBridge] cefNativeBridge not available, falling back to "
         "original');\n"
         "        if (keptParent && keptParent !== window)\n"
         "          keptPostMessage.call(keptParent, message, targetOrigin);\n"
         "      }\n"
         "    }\n"
         "  };\n"
         "  console.log('[NativeBridge] window.parent object and postMessage override installed "
         "for UUID:', uuid);\n"
         "})();";
}

bool WebPlayerClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               CefProcessId sourceProcess,
                                               CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  if (name == messages::kSendToParent) {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    // Argument 0 carries the sender's uuid. A missing or non-string argument becomes an empty
    // string, which then fails the comparison with the record's uuid.
    const std::string uuid = arguments->GetSize() > 0 && arguments->GetType(0) == VTYPE_STRING
                                 ? arguments->GetString(0).ToString()
                                 : std::string();
    // Only the frame's own document may speak for it: not its popups, not its iframes.
    const bool own = record_->browser && record_->browser->IsSame(browser) && frame &&
                     frame->IsMain() && uuid == record_->uuid;
    if (!own) {
      LOG(ERROR) << "[WebPlayerClient] sendToParent refused: not from the main frame of UUID: "
                 << record_->uuid;
      return true;
    }
  }
  // Reached by a sendToParent that passed the check and by messages of any other name, which are
  // not tested for their origin here. A false result means the name was not recognised and is only
  // logged; the message still counts as handled.
  if (!NativeBridgeRenderer::browserProcessMessageFromRenderer(message))
    LOG(ERROR) << "[ClientImpl] Unknown browser message " << name;
  return true;
}

void WebPlayerClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] OnTitleChange - " << title;
}

bool WebPlayerClient::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                       cef_log_severity_t level,
                                       const CefString& message,
                                       const CefString& source,
                                       int line) {
  CEF_REQUIRE_UI_THREAD();
  LogRecord(PlayerClientBase::logLevelOf(level)) << "[Console]" << message;
  // False leaves the message to the engine's own console handling as well.
  return false;
}

void WebPlayerClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] OnAfterCreated - Browser ID: " << browser->GetIdentifier()
            << " UUID: " << record_->uuid << " URL: " << record_->uri;
  // A record without a browser is taken as the frame's own browser being created, so the scripts
  // are installed then too. Only a browser that differs from a known one is passed over.
  if (record_->browser && !record_->browser->IsSame(browser))
    return;  // a popup of the frame
  // Every later main-frame document of the frame gets both, before its own scripts.
  engine::addUserScript(browser, consolePrefixScript(record_->uuid), false);
  engine::addUserScript(browser, parentOverrideScript(record_->uuid), false);
}

bool WebPlayerClient::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] DoClose - Browser ID: " << browser->GetIdentifier();
  // False lets the engine go on with its normal close, which leads to OnBeforeClose.
  return false;
}

void WebPlayerClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] OnBeforeClose - Browser ID: " << browser->GetIdentifier();
  // The record holds this client; the client the record: the record lets go once the
  // frame's own browser has closed, so both end with the browser.
  if (!record_->browser || record_->browser->IsSame(browser)) {
    // A null browser also gets here, so the cycle between record and client is broken even when
    // the record never received its browser. A closing popup fails the test and leaves the frame's
    // entries alone.
    record_->browser = nullptr;
    record_->client = nullptr;
  }
}

bool WebPlayerClient::OnCertificateError(CefRefPtr<CefBrowser> browser,
                                         cef_errorcode_t certError,
                                         const CefString& requestUrl,
                                         CefRefPtr<CefSSLInfo> sslInfo,
                                         CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  LOG(ERROR) << "[WebPlayerClient] onCertificateError" << requestUrl;
  CefRefPtr<CefDictionaryValue> options = record_->options();
  // Without options or without the key the answer is false, so a certificate error cancels the
  // request unless the page asked for "insecure".
  if (boolOption(options, "insecure", false)) {
    LOG(ERROR) << "[WebPlayerClient] ignoring certificate error due to insecure option";
    callback->Continue();
  } else {
    callback->Cancel();
  }
  // True tells the engine that the decision comes through `callback`, so each branch above must
  // call it; otherwise the request would stay pending.
  return true;
}

void WebPlayerClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                TerminationStatus status) {
  CEF_REQUIRE_UI_THREAD();
  // Logs only: the record keeps its browser and client, and the load handler is not told.
  LOG(WARNING) << "[WebPlayerClient] Render process died";
}

cef_return_value_t WebPlayerClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                         CefRefPtr<CefFrame> frame,
                                                         CefRefPtr<CefRequest> request,
                                                         CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  const std::string url = request->GetURL().ToString();
  LOG(INFO) << "[WebPlayerClient] OnBeforeResourceLoad: " << url;
  // The test goes by the frame, not by the kind of request: whatever is requested for the main
  // frame is held against "allowed", while subframe requests and those without a frame pass. A
  // blocked request returns before any header change and never reaches the resource manager.
  if (frame && frame->IsMain() && !isUrlAllowed(url)) {
    LOG(INFO) << "[WebPlayerClient] Blocking navigation to disallowed URL: " << url;
    return RV_CANCEL;
  }
  CefRefPtr<CefDictionaryValue> options = record_->options();
  // "ua" wins over "mode" by its mere presence: an empty or non-string "ua" leaves the header as
  // it is, and "mode" is still not consulted.
  if (options && options->HasKey("ua")) {
    const std::string agent =
        options->GetType("ua") == VTYPE_STRING ? options->GetString("ua").ToString() : "";
    if (!agent.empty())
      request->SetHeaderByName("User-Agent", agent, true);
  } else if (options && options->HasKey("mode")) {
    // "mode" rewrites the header the request already carries, so the engine version in it is kept.
    // A value other than "mobile" or "desktop" changes nothing.
    const std::string current = request->GetHeaderByName("User-Agent").ToString();
    const std::string mode =
        options->GetType("mode") == VTYPE_STRING ? options->GetString("mode").ToString() : "";
    if (mode == "mobile")
      request->SetHeaderByName("User-Agent", mobileUserAgent(current), true);
    else if (mode == "desktop")
      request->SetHeaderByName("User-Agent", desktopUserAgent(current), true);
  }
  LOG(ERROR) << "[WebPlayerClient] Before resourcemanager: "
             << static_cast<const void*>(resource_manager_.get());
  // Must be the same manager that GetResourceHandler asks later: it settles here which provider
  // serves the request and hands out that handler there.
  return resource_manager_->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> WebPlayerClient::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  LOG(INFO) << "[WebPlayerClient] GetResourceHandler: " << request->GetURL();
  return resource_manager_->GetResourceHandler(browser, frame, request);
}

void WebPlayerClient::OnLoadStart(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  cef_transition_type_t transitionType) {
  CEF_REQUIRE_UI_THREAD();
  // Lets only the main frame of the frame's own browser through. Iframes and popups share this
  // client and would otherwise be reported under the frame's uuid. Nothing is reported while the
  // record has no browser.
  if (!frame || !frame->IsMain() || !record_->browser || !record_->browser->IsSame(browser))
    return;
  LOG(INFO) << "[WebPlayerClient] OnLoadStart - " << frame->GetURL();
  load_handler_->OnLoadStart(record_->uuid);
  CefRefPtr<CefDictionaryValue> options = record_->options();
  if (options && options->HasKey("reload")) {
    const double seconds = options->GetDouble("reload");
    if (seconds > 0)
      LOG(INFO) << "[WebPlayerClient] Started reload timer: " << seconds << " seconds";
  }
}

void WebPlayerClient::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                int httpStatusCode) {
  CEF_REQUIRE_UI_THREAD();
  if (!frame || !frame->IsMain() || !record_->browser || !record_->browser->IsSame(browser))
    return;
  LOG(INFO) << "[WebPlayerClient] OnLoadEnd - " << frame->GetURL() << " Status: " << httpStatusCode;
  // Reported before zoom and script are applied, so the handler hears of the end first. The HTTP
  // status is only logged: a page answered with 404 is reported just like one with 200.
  load_handler_->OnLoadEnd(record_->uuid);
  CefRefPtr<CefDictionaryValue> options = record_->options();
  // NaN has to be caught before the clamp: comparisons with it are false, so min and max would
  // hand it through to SetZoomLevel.
  if (options && options->HasKey("scale") && std::isnan(options->GetDouble("scale"))) {
    LOG(WARNING) << "[WebPlayerClient] scale is not a number, zoom left as it is";
  } else if (options && options->HasKey("scale")) {
    double scale = options->GetDouble("scale");
    // Keeps the factor within 0.25 to 5. It also keeps the logarithm defined, since a scale of 0
    // or below becomes 0.25.
    scale = std::max(std::min(scale, 5.0), 0.25);
    // The engine's zoom is logarithmic, with a factor of 1.2 per level. Scale 1 gives level 0,
    // 1.44 gives 2, and the limits 0.25 and 5 give about -7.6 and 8.83.
    const double level = std::log(scale) / std::log(1.2);
    browser->GetHost()->SetZoomLevel(level);
    LOG(INFO) << "[WebPlayerClient] Applied scale: " << scale << " (zoom level: " << level << ")";
  }
  if (options && options->HasKey("onload") && options->GetType("onload") == VTYPE_STRING) {
    const std::string script = options->GetString("onload").ToString();
    if (!script.empty()) {
      LOG(INFO) << "[WebPlayerClient] Executing onload JavaScript: " << script;
      // Runs in the main frame after each of its finished loads, not just the first, with the
      // page's URL named as the script's source.
      frame->ExecuteJavaScript(script, frame->GetURL(), 0);
    }
  }
}

void WebPlayerClient::OnLoadError(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  cef_errorcode_t errorCode,
                                  const CefString& errorText,
                                  const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  // Same guard as in OnLoadStart: a failed iframe or popup is neither logged nor reported.
  if (!frame || !frame->IsMain() || !record_->browser || !record_->browser->IsSame(browser))
    return;
  LOG(ERROR) << "[WebPlayerClient] OnLoadError - " << failedUrl
             << " Error: " << static_cast<int>(errorCode) << " " << errorText;
  load_handler_->OnLoadError(record_->uuid, static_cast<int32_t>(errorCode), errorText, failedUrl);
}

bool WebPlayerClient::OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser,
                                                     CefRefPtr<CefFrame> frame,
                                                     const CefString& requestingOrigin,
                                                     uint32_t requestedPermissions,
                                                     CefRefPtr<CefMediaAccessCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefDictionaryValue> options = record_->options();
  // Both devices count as permitted unless the options say otherwise.
  const bool camera = boolOption(options, "camera", true);
  const bool microphone = boolOption(options, "microphone", true);
  const uint32_t mask =
      (camera ? static_cast<uint32_t>(CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE) : 0u) |
      (microphone ? static_cast<uint32_t>(CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE) : 0u);
  // The mask holds the two device bits at most, so any other requested kind, such as desktop
  // capture, drops out. Asked for camera and microphone with "camera" false, only the microphone
  // bit remains.
  const uint32_t granted = requestedPermissions & mask;
  LOG(INFO) << "[Client] Media access requested from " << requestingOrigin
            << " | Requested: " << requestedPermissions
            << " | Granted camera: " << ((granted & CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE) != 0)
            << " | Granted mic: " << ((granted & CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE) != 0);
  // With no bit left the request is cancelled. One of the two calls has to be made, because the
  // true returned below promises an answer through `callback`.
  if (granted)
    callback->Continue(granted);
  else
    callback->Cancel();
  return true;
}

void WebPlayerClient::OnMainFrameChanged(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> oldFrame,
                                         CefRefPtr<CefFrame> newFrame) {
  CEF_REQUIRE_UI_THREAD();
  // The scripts were installed for every main-frame document at OnAfterCreated.
  if (newFrame)
    LOG(WARNING) << "[Console] Injecting GUID in log" << record_->uuid;
}

void WebPlayerClient::OnGotFocus(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] OnGotFocus" << record_->uuid;
}

bool WebPlayerClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                    const CefKeyEvent& event,
                                    CefEventHandle osEvent,
                                    bool* isKeyboardShortcut) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerClient] OnPreKeyEvent" << record_->uuid;
  // The uuid names the frame the key came from, so that the manager can leave it out.
  MediaPlayerManager::instance().InjectKeyEventToAllPlayers(event, record_->uuid);
  // False lets this frame's own browser process the key as usual, besides the replay.
  return false;
}
