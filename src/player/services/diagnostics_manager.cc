// The text of two full histories (100000 lines) is built in memory in one pass. Each
// history is already in time order unless the clock was set back, so one merge of the
// two gives what a stable sort of both would.
#include "player/services/diagnostics_manager.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "player/services/platform.h"

namespace DiagnosticsManager {

namespace {

// "[" + "%F %T" + "] " and the line feed around a record's text.
constexpr size_t kStampedLength = 23;

struct Record {
  int64_t time;
  const std::string* text;
};

// Appends "[%F %T] text\n" lines, converting each second to local time once.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  void write(int64_t time, const std::string& text) {
    if (!haveStamp_ || time != stampTime_) {
      const time_t seconds = static_cast<time_t>(time);
      struct tm local;
      if (localtime_r(&seconds, &local) && strftime(stamp_, sizeof stamp_, "%F %T", &local) > 0) {
        stampTime_ = time;
        haveStamp_ = true;
      } else {
        stamp_[0] = '\0';
        haveStamp_ = false;
      }
    }
    out_ += '[';
    out_ += stamp_;
    out_ += "] ";
    out_ += text;
    out_ += '\n';
  }

 private:
  std::string& out_;
  int64_t stampTime_ = 0;
  char stamp_[64] = "";
  bool haveStamp_ = false;
};

}  // namespace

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

  // The browser's records by reference (the list's texts are read in place).
  static const std::string kNoText;
  const size_t browserValues = entries ? entries->GetSize() : 0;
  std::vector<Record> browser;
  browser.reserve(browserValues / 2 + 1);
  size_t length = text.size();
  for (size_t k = 0; k < browserValues; k += 2) {
    const double time = entries->GetDouble(k);
    const std::string* recordText = &kNoText;
    if (k + 1 < browserValues) {
      if (const auto* string = std::get_if<CefString>(&entries->items()[k + 1]))
        recordText = &string->ToString();
    }
    browser.push_back(
        {std::isfinite(time) ? static_cast<int64_t>(std::trunc(time)) : 0, recordText});
    length += recordText->size() + kStampedLength;
  }
  for (const LogEntry& entry : own)
    length += entry.text.size() + kStampedLength;
  text.reserve(length);

  LineWriter writer(text);
  const bool ownSorted = std::is_sorted(
      own.begin(), own.end(), [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  const bool browserSorted =
      std::is_sorted(browser.begin(), browser.end(),
                     [](const Record& a, const Record& b) { return a.time < b.time; });
  if (ownSorted && browserSorted) {
    // Both histories are in time order (the usual case): one merge, this process's
    // record first within a second, as the stable sort below gives.
    auto o = own.begin();
    auto b = browser.begin();
    while (o != own.end() || b != browser.end()) {
      if (b == browser.end() || (o != own.end() && o->time <= b->time)) {
        writer.write(o->time, o->text);
        ++o;
      } else {
        writer.write(b->time, *b->text);
        ++b;
      }
    }
    return text;
  }
  // A clock set back leaves a history out of order: this process's records, then the
  // browser's, stably sorted by time.
  std::vector<Record> records;
  records.reserve(own.size() + browser.size());
  for (const LogEntry& entry : own)
    records.push_back({entry.time, &entry.text});
  records.insert(records.end(), browser.begin(), browser.end());
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.time < b.time; });
  for (const Record& record : records)
    writer.write(record.time, *record.text);
  return text;
}

}  // namespace DiagnosticsManager
