#include "common/command_line_readers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/url_constants.h"
#include "engine/cef_url.h"

namespace {

CefRefPtr<CefCommandLine> lineWith(std::vector<const char*> switches) {
  std::vector<const char*> argv{"/opt/velkor/player"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line;
}

TEST(CommandLineReadersTest, ProcessTypeFromTheTypeSwitch) {
  struct Case {
    std::vector<const char*> switches;
    ProcessType type;
  } cases[] = {
      {{}, ProcessType::Browser},
      {{"--other=renderer"}, ProcessType::Browser},
      {{"--type=renderer"}, ProcessType::Renderer},
      {{"--type=Renderer"}, ProcessType::Other},
      {{"--type=gpu-process"}, ProcessType::Other},
      {{"--type="}, ProcessType::Other},
      {{"--type"}, ProcessType::Other},
      {{"--", "--type=renderer"}, ProcessType::Browser},
  };
  for (const auto& c : cases) {
    auto line = lineWith(c.switches);
    const std::string before = line->GetCommandLineString();
    EXPECT_EQ(getProcessType(line), c.type) << before;
    EXPECT_EQ(line->GetCommandLineString(), before);  // left unchanged
  }
  EXPECT_EQ(getProcessType(nullptr), ProcessType::Browser);
  EXPECT_EQ(static_cast<int>(ProcessType::Browser), 0);
  EXPECT_EQ(static_cast<int>(ProcessType::Renderer), 1);
  EXPECT_EQ(static_cast<int>(ProcessType::Other), 2);
}

TEST(CommandLineReadersTest, CrashLoopOnlyExactTrueOrFalse) {
  struct Case {
    std::vector<const char*> switches;
    const char* value;
  } cases[] = {
      {{"--crash-loop=true"}, "true"}, {{"--crash-loop=false"}, "false"},
      {{"--crash-loop=TRUE"}, ""},     {{"--crash-loop=1"}, ""},
      {{"--crash-loop=yes"}, ""},      {{"--crash-loop="}, ""},
      {{"--crash-loop"}, ""},          {{}, ""},
      {{"--crash-loop= true"}, ""},
  };
  for (const auto& c : cases) {
    auto line = lineWith(c.switches);
    EXPECT_EQ(getCrashLoopSwitch(line), c.value) << line->GetCommandLineString();
  }
  EXPECT_EQ(getCrashLoopSwitch(nullptr), "");
}

TEST(CommandLineReadersTest, SentryAllowedInParsedAndClamped) {
  struct Case {
    const char* value;  // null: switch absent
    int32_t seconds;
  } cases[] = {
      {"30", 30},         {"86400", 86400},
      {"100000", 86400},  {"0", 0},
      {"-5", 0},          {"12s", 0},
      {"abc", 0},         {"", 0},
      {"99999999999", 0}, {"+30", 30},
      {"   30", 30},      {"\t30", 30},
      {"1", 1},           {"2147483647", 86400},
      {"2147483648", 0},  {"-2147483649", 0},
      {"30 ", 0},         {"+", 0},
      {" ", 0},           {"0x10", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string word = std::string("--sentry-allowed-in=") + (c.value ? c.value : "");
    auto line = c.value ? lineWith({word.c_str()}) : lineWith({});
    EXPECT_EQ(getSentryAllowedIn(line), c.seconds) << (c.value ? c.value : "(absent)");
  }
  EXPECT_EQ(getSentryAllowedIn(lineWith({"--sentry-allowed-in"})), 0);
  EXPECT_EQ(getSentryAllowedIn(nullptr), 0);
}

// Run only as the child of the test below: prints what the readers saw.
TEST(CommandLineReadersTest, ChildProbe) {
  if (!g_getenv("VELKOR_READERS_PROBE"))
    GTEST_SKIP() << "runs as a child process only";
  CefRefPtr<CefCommandLine> line = createCommandLine();
  std::ofstream out(g_getenv("VELKOR_READERS_PROBE"));
  out << line->GetProgram().ToString() << "\n"
      << static_cast<int>(getProcessType(line)) << "\n"
      << getCrashLoopSwitch(line) << "\n"
      << getSentryAllowedIn(line) << "\n"
      << line->GetSwitchValue("with-blank").ToString() << "\n";
  CefCommandLine::ArgumentList args;
  line->GetArguments(args);
  for (const auto& a : args)
    out << "arg:" << a.ToString() << "\n";
}

TEST(CommandLineReadersTest, CreateCommandLineReadsThisProcessesCommandLine) {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(exe, nullptr);
  const std::string self = exe;
  const std::string probe =
      (std::filesystem::temp_directory_path() / ("readers-probe-" + std::to_string(getpid())))
          .string();
  std::vector<std::string> words{self,
                                 "--gtest_filter=CommandLineReadersTest.ChildProbe",
                                 "--type=renderer",
                                 "--crash-loop=false",
                                 "--sentry-allowed-in= 45",
                                 "--with-blank=a b",
                                 "plain argument"};
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  gint status = 0;
  g_auto(GStrv) env =
      g_environ_setenv(g_get_environ(), "VELKOR_READERS_PROBE", probe.c_str(), TRUE);
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                           nullptr, nullptr, &status, &error))
      << (error ? error->message : "");
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  std::ifstream in(probe);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  std::filesystem::remove(probe);
  EXPECT_EQ(lines,
            (std::vector<std::string>{self, "1", "false", "45", "a b", "arg:plain argument"}));
}

TEST(UrlConstantsTest, PagesLieInsideTheirOrigins) {
  for (const char* url : {kPlayerIndexUrl, kPlayerSettingsUrl, kTestRunnerUrl}) {
    EXPECT_EQ(std::string(url).rfind(kPlayerOrigin, 0), 0u) << url;
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL(url, parts)) << url;
    EXPECT_EQ(parts.origin, kPlayerOrigin) << url;
  }
  CefURLParts parts;
  ASSERT_TRUE(CefParseURL(kContentOrigin, parts));
  EXPECT_EQ(parts.origin, kContentOrigin);
  EXPECT_EQ(parts.url, kContentOrigin);
  ASSERT_TRUE(CefParseURL(std::string(kPlayerOrigin) + (kAuthStartPath + 1), parts));
  EXPECT_EQ(parts.path, kAuthStartPath);
  for (const char* url : {kGpuInfoUrl, kMediaInternalsUrl, kVersionInfoUrl}) {
    ASSERT_TRUE(CefParseURL(url, parts)) << url;
    EXPECT_EQ(parts.scheme, "chrome") << url;
  }
}

}  // namespace
