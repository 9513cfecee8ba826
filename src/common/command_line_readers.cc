/*
 * Reduces the raw switches of a CEF command line to checked values. A reader that finds nothing
 * usable falls back to a neutral result (Browser, an empty string or 0) and reports no error.
 * Nothing is cached, so the calls need no order.
 */
#include "common/command_line_readers.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

CefRefPtr<CefCommandLine> createCommandLine() {
  return CefCommandLine::GetGlobalCommandLine()->Copy();
}

ProcessType getProcessType(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine || !commandLine->HasSwitch("type"))
    return ProcessType::Browser;
  return commandLine->GetSwitchValue("type") == "renderer" ? ProcessType::Renderer
                                                           : ProcessType::Other;
}

std::string getCrashLoopSwitch(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine || !commandLine->HasSwitch("crash-loop"))
    return std::string();
  const std::string value = commandLine->GetSwitchValue("crash-loop");
  return value == "true" || value == "false" ? value : std::string();
}

int32_t getSentryAllowedIn(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine || !commandLine->HasSwitch("sentry-allowed-in"))
    return 0;
  const std::string value = commandLine->GetSwitchValue("sentry-allowed-in");
  if (value.empty())
    return 0;
  const char* begin = value.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin || *end != '\0' || errno == ERANGE ||
      number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
    return 0;
  if (number < 1)
    return 0;
  // 100000 comes back as 86400, while -5 has already left as 0.
  return number > 86400 ? 86400 : static_cast<int32_t>(number);
}
