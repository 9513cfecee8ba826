// Switches and their WebKit counterparts. Several switches may share one setting (the
// three file-access switches); "disable-gpu" wins over "enable-gpu". In
// "disable-features" only BackForwardCache has a counterpart (the page cache is always
// off); the other feature names are listed with the switches without effect.
#include "engine/browser/engine_switches.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "engine/engine_log.h"

namespace engine {

namespace {

// Empty pieces are dropped: "a,,b" gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty())
      parts.push_back(part);
  }
  return parts;
}

// "en_US.UTF-8" -> "en-US"; "C" and "POSIX" -> "en-US".
std::string systemLanguage() {
  // GLib lists the locale names by preference, so the first one is the user's choice.
  const char* const* names = g_get_language_names();
  std::string name = names && names[0] ? names[0] : "";
  // Cuts the encoding or modifier. With neither present, find_first_of returns npos and substr
  // keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX")
    return "en-US";
  for (char& c : name) {
    if (c == '_')
      c = '-';
  }
  return name;
}

}  // namespace

// Works in two passes: the arguments are first split into name and value, then each switch sets a
// member or is noted as having no effect. What depends on several switches (GPU policy, languages,
// inspector address) is settled after the loop, so the order of those switches does not matter.
EngineSwitches::EngineSwitches(CefRefPtr<CefCommandLine> commandLine) {
  bool disableGpu = false;
  bool enableGpu = false;
  // Entries already in withoutEffect_, so that each is logged once.
  std::set<std::string> seen;
  std::vector<CefString> argv;
  if (commandLine)
    commandLine->GetArgv(argv);
  std::string lang;
  // Switches in command-line order, each name once.
  std::vector<std::pair<std::string, std::string>> switches;
  // argv[0] is the program itself. A bare "--" ends the switches, and whatever follows it is
  // ignored here.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string arg = argv[i].ToString();
    if (arg == "--")
      break;
    // Length of the dash prefix: 2 for "--name", 1 for "-name", 0 for a plain argument, which is
    // passed over. rfind at position 0 tests only the beginning of the text.
    size_t start = arg.rfind("--", 0) == 0 ? 2 : (arg.rfind('-', 0) == 0 ? 1 : 0);
    if (!start)
      continue;
    // For "--lang=pt-BR", `equals` is 6 and `start` is 2, so the name is the 4 characters "lang"
    // and the value "pt-BR". Only the first '=' splits, so a value may hold more of them. Without
    // one, npos as the count takes the rest as the name.
    size_t equals = arg.find('=');
    std::string name = arg.substr(start, equals == std::string::npos ? equals : equals - start);
    std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    switches.emplace_back(name, value);
  }
  for (const auto& [name, value] : switches) {
    // Cleared by a branch when the name is unknown or its value unusable; the switch then goes to
    // withoutEffect_.
    bool known = true;
    if (name == "allow-file-access-from-files" || name == "allow-file-access" ||
        name == "enable-local-file-accesses") {
      fileAccessFromFiles_ = true;
    } else if (name == "disable-web-security") {
      disableWebSecurity_ = true;
    } else if (name == "disable-popup-blocking") {
      popupsAllowed_ = true;
    } else if (name == "use-fake-device-for-media-stream") {
      fakeMediaDevices_ = true;
    } else if (name == "no-sandbox") {
      noSandbox_ = true;
    } else if (name == "autoplay-policy") {
      // An unrecognized value leaves autoplay_ as it was and lists the switch as having no effect.
      if (value == "no-user-gesture-required")
        autoplay_ = WEBKIT_AUTOPLAY_ALLOW;
      else if (value == "user-gesture-required")
        autoplay_ = WEBKIT_AUTOPLAY_DENY;
      else if (value == "document-user-activation-required")
        autoplay_ = WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
      else
        known = false;
    } else if (name == "enable-gpu" || name == "enable-gpu-compositing") {
      enableGpu = true;
    } else if (name == "disable-gpu" || name == "disable-gpu-compositing") {
      disableGpu = true;
    } else if (name == "remote-debugging-port") {
      // atoi gives 0 for an empty or non-numeric value, which the range check rejects along with
      // 65536 and above. A port of 0 means no inspector from here on, also in applyToSettings.
      inspectorPort_ = std::atoi(value.c_str());
      known = inspectorPort_ > 0 && inspectorPort_ < 65536;
      if (!known)
        inspectorPort_ = 0;
    } else if (name == "lang") {
      lang = value;
      known = !value.empty();
    } else if (name == "enable-logging") {
      consoleLogging_ = true;
    } else if (name == "disable-logging") {
      // Console lines stay out of the log unless "enable-logging" is given too.
    } else if (name == "disable-features") {
      // "BackForwardCache,A,B" adds the single entry "disable-features=A,B"; "BackForwardCache"
      // alone adds nothing.
      std::vector<std::string> other;
      for (const std::string& feature : split(value, ',')) {
        if (feature != "BackForwardCache")
          other.push_back(feature);
      }
      if (!other.empty()) {
        std::string joined;
        for (const std::string& feature : other)
          joined += (joined.empty() ? "" : ",") + feature;
        if (seen.insert("disable-features=" + joined).second)
          withoutEffect_.push_back("disable-features=" + joined);
      }
    } else {
      known = false;
    }
    if (!known && seen.insert(name).second)
      withoutEffect_.push_back(name);
  }
  // With neither switch given, acceleration_ stays empty and applyToSettings leaves WebKit's own
  // policy alone.
  if (disableGpu)
    acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  else if (enableGpu)
    acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

  // "pt-BR" gives the list "pt-BR", "pt", while "de" stays alone. The check for a dash above
  // position 0 keeps an empty language out of the list.
  std::string language = lang.empty() ? systemLanguage() : lang;
  languages_.push_back(language);
  size_t dash = language.find('-');
  if (dash != std::string::npos && dash > 0)
    languages_.push_back(language.substr(0, dash));

  if (inspectorPort_) {
    // Bound to the loopback address, so the inspector can be reached from this machine only. TRUE
    // replaces a value inherited from the environment.
    std::string address = "127.0.0.1:" + std::to_string(inspectorPort_);
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), TRUE);
  }
  if (!withoutEffect_.empty()) {
    std::string joined;
    for (const std::string& name : withoutEffect_)
      joined += (joined.empty() ? "" : ", ") + name;
    ENGINE_LOG(INFO) << "[EngineSwitches] no effect on this engine: " << joined;
  }
}

void EngineSwitches::applyToContext(WebKitWebContext* context) const {
  std::vector<const char*> languages;
  for (const std::string& language : languages_)
    languages.push_back(language.c_str());
  // WebKit takes a null-terminated array. The pointers refer to the strings in languages_.
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, languages.data());
  if (noSandbox_)
    webkit_web_context_set_sandbox_enabled(context, FALSE);
}

// Apart from media streams, which are always turned on, a setting is touched only when its switch
// was given. Nothing is set back: settings that were used before keep whatever they held.
void EngineSwitches::applyToSettings(WebKitSettings* settings, bool outside) const {
  if (fileAccessFromFiles_)
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  if (disableWebSecurity_ && !outside) {
    webkit_settings_set_disable_web_security(settings, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  }
  if (popupsAllowed_)
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (acceleration_)
    webkit_settings_set_hardware_acceleration_policy(settings, *acceleration_);
  if (inspectorPort_)
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Only the full "allow" policy lifts the gesture requirement. The other autoplay values act
  // through newWebsitePolicies() alone; an unset autoplay_ compares unequal here.
  if (autoplay_ == WEBKIT_AUTOPLAY_ALLOW)
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // getUserMedia reaches the permission handler only with media streams on.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (fakeMediaDevices_)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

// The autoplay policy can be given only at construction, hence the two ways of creating the
// object.
WebKitWebsitePolicies* EngineSwitches::newWebsitePolicies() const {
  if (!autoplay_)
    return webkit_website_policies_new();
  return webkit_website_policies_new_with_policies("autoplay", *autoplay_, nullptr);
}

// Joins in order of preference, without spaces or quality values.
std::string EngineSwitches::acceptLanguages() const {
  std::string joined;
  for (const std::string& language : languages_)
    joined += (joined.empty() ? "" : ",") + language;
  return joined;
}

}  // namespace engine
