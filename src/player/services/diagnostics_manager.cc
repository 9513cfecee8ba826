// One pass after one stable sort: the text of two full histories (100000 lines) is built
// in memory at once.
#include "player/services/diagnostics_manager.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "player/services/platform.h"

namespace DiagnosticsManager {

std::vector<LogEntry> parseBrowserDiagnostics(CefRefPtr<CefListValue> entries) {
  std::vector<LogEntry> records;
  if (!entries)
    return records;
  const size_t size = entries->GetSize();
  records.reserve(size / 2 + 1);
  for (size_t k = 0; k < size; k += 2) {
    const double time = entries->GetDouble(k);
    LogEntry record;
    record.time = std::isfinite(time) ? static_cast<int64_t>(std::trunc(time)) : 0;
    if (k + 1 < size)
      record.text = entries->GetString(k + 1).ToString();
    records.push_back(std::move(record));
  }
  return records;
}

std::string buildDiagnostics(CefRefPtr<CefListValue> entries) {
  return buildDiagnostics(entries, Logger::snapshot());
}

std::string buildDiagnostics(CefRefPtr<CefListValue> entries, const std::deque<LogEntry>& own) {
  LOG(INFO) << "[DiagnosticsManager] buildDiagnostics merging browser diagnostics";
  const std::string longLine(70, '-');
  std::string text = longLine + "\n";
  text += "\nEXTRA\n";
  text += Platform::getExtraDiagnostics();
  text += "\n" + longLine + "\n";
  text += "\nCEF\n";

  // The records by reference: this process's first, then the browser's in list order
  // (the list's texts are read in place), stably sorted by time.
  struct Record {
    int64_t time;
    const std::string* text;
  };
  static const std::string kNoText;
  std::vector<Record> records;
  const size_t browserValues = entries ? entries->GetSize() : 0;
  records.reserve(own.size() + browserValues / 2 + 1);
  for (const LogEntry& entry : own)
    records.push_back({entry.time, &entry.text});
  for (size_t k = 0; k < browserValues; k += 2) {
    const double time = entries->GetDouble(k);
    const std::string* recordText = &kNoText;
    if (k + 1 < browserValues) {
      if (const auto* string = std::get_if<CefString>(&entries->items()[k + 1]))
        recordText = &string->ToString();
    }
    records.push_back(
        {std::isfinite(time) ? static_cast<int64_t>(std::trunc(time)) : 0, recordText});
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.time < b.time; });

  size_t length = text.size();
  for (const Record& record : records)
    length += record.text->size() + 23;
  text.reserve(length);
  int64_t stampTime = 0;
  char stamp[64] = "";
  bool haveStamp = false;
  for (const Record& record : records) {
    if (!haveStamp || record.time != stampTime) {
      const time_t seconds = static_cast<time_t>(record.time);
      struct tm local;
      if (localtime_r(&seconds, &local) && strftime(stamp, sizeof stamp, "%F %T", &local) > 0) {
        stampTime = record.time;
        haveStamp = true;
      } else {
        stamp[0] = '\0';
        haveStamp = false;
      }
    }
    text += '[';
    text += stamp;
    text += "] ";
    text += *record.text;
    text += '\n';
  }
  return text;
}

}  // namespace DiagnosticsManager
