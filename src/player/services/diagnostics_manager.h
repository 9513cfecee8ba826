// DiagnosticsManager: the diagnostics text of cef.stats.getDiagnostics. A block of GPU
// and monitor facts, then this process's log history merged with the browser's by time,
// one "[%F %T] text" line per record. Free functions, no state; the web process's
// renderer thread.
#pragma once

#include <string>
#include <vector>

#include "common/logger.h"
#include "engine/cef_values.h"

namespace DiagnosticsManager {

// The whole text, from the browser's history `entries` (time as a double at 2k, text at
// 2k + 1) and this process's own. Records of the same second keep their order, this
// process's before the browser's.
std::string buildDiagnostics(CefRefPtr<CefListValue> entries);
// The text with `own` standing for this process's history.
std::string buildDiagnostics(CefRefPtr<CefListValue> entries, const std::deque<LogEntry>& own);
// The browser's records in list order: times cut to whole seconds, a missing text empty.
std::vector<LogEntry> parseBrowserDiagnostics(CefRefPtr<CefListValue> entries);

}  // namespace DiagnosticsManager
