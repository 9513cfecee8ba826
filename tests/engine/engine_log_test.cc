#include "engine/engine_log.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineLogTest, WritesLinesAtOrAboveTheSeverity) {
  struct Case {
    cef_log_severity_t minimum;
    cef_log_severity_t kept;  // what logSeverity() gives afterwards
    std::string expected;
  } cases[] = {
      {LOGSEVERITY_VERBOSE, LOGSEVERITY_VERBOSE,
       "[engine VERBOSE] v 1\n[engine WARNING] w\n[engine ERROR] e\n"},
      {LOGSEVERITY_INFO, LOGSEVERITY_INFO, "[engine WARNING] w\n[engine ERROR] e\n"},
      {LOGSEVERITY_DEFAULT, LOGSEVERITY_INFO, "[engine WARNING] w\n[engine ERROR] e\n"},
      {LOGSEVERITY_ERROR, LOGSEVERITY_ERROR, "[engine ERROR] e\n"},
      {LOGSEVERITY_FATAL, LOGSEVERITY_ERROR, "[engine ERROR] e\n"},
      {LOGSEVERITY_DISABLE, LOGSEVERITY_DISABLE, ""},
  };
  for (const auto& c : cases) {
    engine::setLogSeverity(c.minimum);
    testing::internal::CaptureStderr();
    ENGINE_LOG(VERBOSE) << "v " << 1;
    ENGINE_LOG(WARNING) << "w";
    ENGINE_LOG(ERROR) << "e";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_EQ(engine::logSeverity(), c.kept);
  }
  engine::setLogSeverity(LOGSEVERITY_INFO);
}

}  // namespace
