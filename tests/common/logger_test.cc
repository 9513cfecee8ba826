#include "common/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string lastText() {
  auto s = Logger::snapshot();
  return s.empty() ? std::string() : s.back().text;
}

std::string pidPrefix() {
  return std::to_string(getpid()) + " ";
}

TEST(LoggerTest, ValuesEachBringALeadingBlank) {
  struct Case {
    std::string expected;
    void (*emit)();
  } cases[] = {
      {"[INFO] [WindowManager] applySettings",
       [] { LOG(INFO) << "[WindowManager] applySettings"; }},
      {"[INFO]", [] { (void)LOG(INFO); }},
      {"[ERROR] [X] a  7", [] { LOG(ERROR) << "[X] a " << 7; }},
      {"[WARNING] 1 0", [] { LOG(WARNING) << true << false; }},
      {"[DEBUG] -5 18446744073709551615 9223372036854775807",
       [] { LOG(DEBUG) << int32_t{-5} << UINT64_MAX << INT64_MAX; }},
      {"[VERBOSE] 0.333333", [] { LOG(VERBOSE) << (1.0 / 3); }},
      {"[INFO]  ff 10", [] { LOG(INFO) << std::hex << 255 << 16; }},
      {"[INFO] Grüße \xF0\x9F\x98\x80", [] { LOG(INFO) << std::u16string(u"Grüße \U0001F600"); }},
      {"[] neg", [] { LogRecord(-1) << "neg"; }},
  };
  for (const auto& c : cases) {
    c.emit();
    EXPECT_EQ(lastText(), pidPrefix() + c.expected);
  }
}

TEST(LoggerTest, LevelAboveThresholdWritesNothing) {
  LOG(INFO) << "marker";
  auto before = Logger::snapshot();
  LogRecord(5) << "hidden";
  LogRecord(100) << "hidden";
  auto after = Logger::snapshot();
  EXPECT_EQ(before.size(), after.size());
  EXPECT_EQ(after.back().text, pidPrefix() + "[INFO] marker");
}

TEST(LoggerTest, EntryTimeIsUtcSeconds) {
  const int64_t t0 = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  LOG(INFO) << "time";
  const int64_t t1 = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto e = Logger::snapshot().back();
  EXPECT_GE(e.time, t0);
  EXPECT_LE(e.time, t1);
}

TEST(LoggerTest, LineOnStandardOutput) {
  testing::internal::CaptureStdout();
  LOG(INFO) << "[Tag] hello";
  std::string out = testing::internal::GetCapturedStdout();
  // [YYYY-MM-DD HH:MM:SS] [INFO] [Tag] hello\n
  ASSERT_EQ(out.size(), 22 + std::string("[INFO] [Tag] hello\n").size());
  EXPECT_EQ(out[0], '[');
  EXPECT_EQ(out[5], '-');
  EXPECT_EQ(out[11], ' ');
  EXPECT_EQ(out[20], ']');
  EXPECT_EQ(out.substr(21), " [INFO] [Tag] hello\n");
}

// "[%F %T]" of `seconds` in local time, as a line starts.
std::string stampOf(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "[%F %T]", &local);
  return text;
}

TEST(LoggerTest, EachLineCarriesTheLocalTimeOfItsOwnSecond) {
  // Lines of one thread on both sides of a second's end, and of another thread.
  std::vector<std::pair<std::string, int64_t>> lines;
  auto logOne = [&lines](const std::string& text) {
    testing::internal::CaptureStdout();
    LOG(INFO) << text;
    std::string out = testing::internal::GetCapturedStdout();
    lines.emplace_back(out, Logger::snapshot().back().time);
  };
  logOne("first");
  const int64_t first = lines.back().second;
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  while (now() == first)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  logOne("a second later");
  ASSERT_GT(lines.back().second, first);
  std::thread([&] { logOne("other thread"); }).join();
  for (const auto& [out, seconds] : lines)
    EXPECT_EQ(out.substr(0, 21), stampOf(seconds)) << out;
  EXPECT_EQ(lines.back().first.substr(21), " [INFO] other thread\n");
}

TEST(LoggerTest, EngineStringsAreInsertedAsUtf8) {
  LOG(INFO) << "[T] a" << CefString("b\xC3\xBC") << CefString() << "c";
  EXPECT_EQ(lastText(), pidPrefix() + "[INFO] [T] a b\xC3\xBC  c");
}

// Runs last in this file: fills the ring past its bound.
TEST(LoggerTest, RingKeepsLatest50000OldestFirst) {
  for (int i = 0; i < 50001; ++i)
    LogRecord(4) << "fill" << i;
  auto s = Logger::snapshot();
  ASSERT_EQ(s.size(), 50000u);
  EXPECT_EQ(s.front().text, pidPrefix() + "[VERBOSE] fill 1");
  EXPECT_EQ(s.back().text, pidPrefix() + "[VERBOSE] fill 50000");
  for (const auto& e : s)
    ASSERT_EQ(e.text.rfind(pidPrefix(), 0), 0u);
}

}  // namespace
