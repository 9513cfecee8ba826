// The browser application object and its switch policy. The policy is fixed for an
// unattended screen, then the server's removal and addition lists from the settings are
// applied last, so they can change anything the policy set.
#include "player/browser/browser_app.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/power_failure_heartbeat.h"
#include "common/settings.h"
#include "common/sha1.h"
#include "common/stop_reason.h"
#include "engine/cef_json.h"
#include "engine/thread_check.h"
#include "platform/signal_stack.h"
#include "player/browser/client_manager.h"
#include "player/browser/platform_services.h"
#include "player/browser/remove_switch_compat.h"
#include "player/services/platform.h"

#ifndef VELKOR_DEVELOPER_MODE_SHA1
#error "VELKOR_DEVELOPER_MODE_SHA1 must name the developer-mode marker's digest"
#endif

namespace {

constexpr char kDeveloperModeDigest[] = VELKOR_DEVELOPER_MODE_SHA1;
static_assert(sizeof(kDeveloperModeDigest) == 41, "the marker digest has 40 hex digits");

constexpr const char* kDisabledFeatures[] = {
    ("SameSiteByDefaultCookies,CookiesWithoutSameSiteMustBeSecure,BackForwardCache,"
     "CalculateNativeWinOcclusion,ServiceWorker"),
    ",HardwareMediaKeyHandling,MediaSessionService",
    ",UrgentPageDiscarding",
};

bool g_developerMode = false;
bool g_testMode = false;
bool g_screensaverMode = false;
MessagePipe* g_monitorPipe = nullptr;

}  // namespace

CefRefPtr<BrowserApp> CreateBrowserApp() {
  return new BrowserApp();
}

BrowserApp::BrowserApp()
    : pipe_("signage" + InstanceParameters::getInstance().getString("instance"), false) {
  LOG(INFO) << "[BrowserApp] ctor";
  g_monitorPipe = &pipe_;
  if (CheckDeveloperMode(Path::getPicturesFolderPath() / "developermode.png"))
    g_developerMode = true;
}

BrowserApp::~BrowserApp() {
  LOG(INFO) << "[BrowserApp] ~dtor writting clean-quit";
  StopReason::set("clean-quit", getUptimeSeconds());
  if (reader_) {
    running_ = false;
    LOG(INFO) << "[BrowserApp] waiting for message pipe readthread to finish";
    reader_->join();
    reader_.reset();
    LOG(INFO) << "[BrowserApp] message pipe readthread finished";
  }
  pipe_.close();
  g_monitorPipe = nullptr;
}

bool BrowserApp::CheckDeveloperMode(const std::filesystem::path& path) {
  LOG(INFO) << "[Client] checking for developer mode" << path.string();
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return false;
  std::filesystem::path full = std::filesystem::canonical(path, error);
  if (error)
    full = path;
  Sha1 digest;
  // A folder or an unreadable file gives the digest of no bytes.
  if (std::filesystem::is_regular_file(full, error)) {
    std::ifstream input(full, std::ios::binary);
    if (input)
      digest.update(input);
  }
  std::string hex = digest.finalize();
  if (hex.size() == 40 && hex == kDeveloperModeDigest) {
    LOG(INFO) << "[Client] developer mode enabled";
    return true;
  }
  LOG(WARNING) << "[Client] invalid developer mode sha1: " << hex;
  return false;
}

void BrowserApp::OnBeforeCommandLineProcessing(const CefString& processType,
                                               CefRefPtr<CefCommandLine> commandLine) {
  LOG(INFO) << "[BrowserApp] received command line" << commandLine->GetCommandLineString();
  if (processType.empty()) {
    std::string features = commandLine->GetSwitchValue("disable-features").ToString();
    if (!features.empty())
      features += ",";
    for (const char* part : kDisabledFeatures)
      features += part;
    RemoveSwitchCompat(commandLine, "disable-features");
    commandLine->AppendSwitchWithValue("disable-features", features);

    for (const char* name : {"no-sandbox", "allow-file-access-from-files", "allow-file-access",
                             "allow-running-insecure-content", "enable-local-file-accesses",
                             "disable-web-security", "disable-popup-blocking"})
      commandLine->AppendSwitch(name);
    commandLine->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
    for (const char* name : {"disable-component-update", "disable-renderer-backgrounding",
                             "disable-backgrounding-occluded-windows",
                             "disable-background-timer-throttling", "use-views"})
      commandLine->AppendSwitch(name);
    if (Settings::getString("videoBackend") == "mpvhw")
      commandLine->AppendSwitch("enable-accelerated-video-decode");
    else
      commandLine->AppendSwitch("disable-accelerated-video-decode");
    for (const char* name : {"enable-gpu", "enable-gpu-rasterization", "enable-oop-rasterization",
                             "enable-gpu-compositing"})
      commandLine->AppendSwitch(name);
    commandLine->AppendSwitchWithValue("remote-allow-origins", "*");
    commandLine->AppendSwitchWithValue("lang", Platform::getUserLocale());

    if (commandLine->HasSwitch("test-mode")) {
      g_testMode = true;
      LOG(INFO) << "[BrowserApp] test mode enabled";
    }
    if (g_developerMode || g_testMode) {
      if (!commandLine->HasSwitch("enable-logging"))
        commandLine->AppendSwitchWithValue("enable-logging", "stderr");
      if (!commandLine->HasSwitch("v"))
        commandLine->AppendSwitchWithValue("v", "1");
    } else {
      commandLine->AppendSwitch("disable-logging");
    }
    if (g_developerMode || Settings::getBool("webviewInspector")) {
      if (!commandLine->HasSwitch("remote-debugging-port")) {
        int port = kRemoteDebuggingBasePort + InstanceParameters::getInstance().getInt("instance");
        commandLine->AppendSwitchWithValue("remote-debugging-port", std::to_string(port));
      }
    } else {
      commandLine->AppendSwitch("disable-logging");
    }

    if (CefRefPtr<CefListValue> removals = ParseJsonArraySetting("cef_remove_command_line")) {
      for (size_t i = 0; i < removals->GetSize(); ++i) {
        if (removals->GetType(i) != VTYPE_STRING) {
          LOG(WARNING) << "[BrowserApp] cef_remove_command_line[" << i << "] is not a string";
          continue;
        }
        std::string name = removals->GetString(i).ToString();
        if (name.empty())
          continue;
        RemoveSwitchCompat(commandLine, name);
        LOG(INFO) << "[BrowserApp] server removed switch: " << name;
      }
    }
    if (CefRefPtr<CefListValue> additions = ParseJsonArraySetting("cef_append_command_line")) {
      for (size_t i = 0; i < additions->GetSize(); ++i) {
        if (additions->GetType(i) != VTYPE_LIST) {
          LOG(WARNING) << "[BrowserApp] cef_append_command_line[" << i << "] is not an array";
          continue;
        }
        CefRefPtr<CefListValue> entry = additions->GetList(i);
        if (entry->GetSize() == 0 || entry->GetType(0) != VTYPE_STRING) {
          LOG(WARNING) << "[BrowserApp] cef_append_command_line[" << i
                       << "] has no string switch name";
          continue;
        }
        std::string name = entry->GetString(0).ToString();
        if (name.empty())
          continue;
        if (entry->GetSize() > 1 && entry->GetType(1) == VTYPE_STRING) {
          std::string value = entry->GetString(1).ToString();
          commandLine->AppendSwitchWithValue(name, value);
          LOG(INFO) << "[BrowserApp] server appended switch: " << name << "=" << value;
        } else {
          commandLine->AppendSwitch(name);
          LOG(INFO) << "[BrowserApp] server appended switch: " << name;
        }
      }
    }
  }
  LOG(INFO) << "[BrowserApp] final command line" << commandLine->GetCommandLineString();
}

CefRefPtr<CefListValue> BrowserApp::ParseJsonArraySetting(const std::string& name) {
  std::string text = Settings::getString(name);
  if (text.empty())
    return nullptr;
  CefString error;
  CefRefPtr<CefValue> value = CefParseJSONAndReturnError(text, JSON_PARSER_RFC, error);
  if (!value || value->GetType() != VTYPE_LIST) {
    LOG(WARNING) << "[BrowserApp] " << name << " is not a valid JSON array: " << error;
    return nullptr;
  }
  return value->GetList();
}

void BrowserApp::OnContextInitialized() {
  CEF_REQUIRE_UI_THREAD();
  initPlatformServices(ProcessType::Browser);
  appStartTime() = std::chrono::steady_clock::now();
  std::string stored = Settings::getString("version");
  if (stored != kVersion) {
    LOG(INFO) << "[BrowserApp] current version changed, saving it as previous version" << stored;
    Settings::setString("previousVersion", stored);
  }
  Settings::setString("version", kVersion);
  StopReason::saveLastStopReason();
  if (Settings::getString("token").empty()) {
    LOG(INFO) << "[BrowserApp] app is not paired, enabling autostart by default";
    Platform::enableAutoStart(true);
  }
  Settings::setString("developerMode", g_developerMode ? "true" : "");
  g_screensaverMode = CefCommandLine::GetGlobalCommandLine()->HasSwitch("screensaver");
  running_ = true;
  Platform::writePowerFailure(this);
  ClientManager::GetInstance()->CreatePlayer();
  LOG(INFO) << "[BrowserApp] start read thread";
  try {
    reader_ = std::make_unique<std::thread>(platform::startThread(&BrowserApp::ReadLoop, this));
  } catch (const std::system_error& e) {
    // Without a reader the monitor cannot ask for a quit; the player still runs.
    LOG(ERROR) << "[BrowserApp] cannot start the read thread:" << e.what();
  }
}

void BrowserApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {
  CefRefPtr<CefCommandLine> own = CefCommandLine::GetGlobalCommandLine();
  struct Forwarded {
    const char* name;
    const char* logText;
  };
  for (const Forwarded& f :
       {Forwarded{"instance", "[BrowserApp] Forwarding instance switch to child process: "},
        Forwarded{"sentry-allowed-in",
                  "[BrowserApp] Forwarding sentry-allowed-in switch to child process: "},
        Forwarded{"crash-loop", "[BrowserApp] Forwarding crash-loop switch to child process: "}}) {
    if (!own->HasSwitch(f.name))
      continue;
    CefString value = own->GetSwitchValue(f.name);
    commandLine->AppendSwitchWithValue(f.name, value);
    LOG(INFO) << f.logText << value;
  }
}

void BrowserApp::ReadLoop(BrowserApp* app) {
  LOG(INFO) << "[BrowserApp] entering read loop";
  while (app->running_) {
    std::string text = app->pipe_.receive();
    if (!text.empty()) {
      LOG(INFO) << "[BrowserApp] read message: " << text;
      if (text.compare(0, 5, ">QUIT") == 0) {
        LOG(INFO) << "[BrowserApp] received QUIT message";
        ClientManager::GetInstance()->CloseAllBrowsers();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  LOG(INFO) << "[BrowserApp] stopping read thread, because ClientManager is closing";
}

void BrowserApp::sendToMonitor(const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  if (g_monitorPipe)
    g_monitorPipe->send(text);
  else
    LOG(WARNING) << "[BrowserApp] sendToMonitor called but pipe not initialized";
}

bool BrowserApp::IsDeveloperMode() {
  return g_developerMode;
}

bool BrowserApp::IsTestMode() {
  return g_testMode;
}

bool BrowserApp::IsScreensaverMode() {
  return g_screensaverMode;
}
