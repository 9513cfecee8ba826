#include "engine/engine_log.h"

#include <gtest/gtest.h>

namespace {

using engine::LogSeverity;

TEST(EngineLogTest, WritesLinesAtOrAboveTheSeverity) {
  struct Case {
    LogSeverity minimum;
    std::string expected;
  } cases[] = {
      {LogSeverity::VERBOSE, "[engine VERBOSE] v 1\n[engine WARNING] w\n[engine ERROR] e\n"},
      {LogSeverity::INFO, "[engine WARNING] w\n[engine ERROR] e\n"},
      {LogSeverity::ERROR, "[engine ERROR] e\n"},
      {LogSeverity::DISABLE, ""},
  };
  for (const auto& c : cases) {
    engine::setLogSeverity(c.minimum);
    testing::internal::CaptureStderr();
    ENGINE_LOG(VERBOSE) << "v " << 1;
    ENGINE_LOG(WARNING) << "w";
    ENGINE_LOG(ERROR) << "e";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_EQ(engine::logSeverity(), c.minimum);
  }
  engine::setLogSeverity(LogSeverity::INFO);
}

}  // namespace
