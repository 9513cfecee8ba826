#include "engine/cef_command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> argvOf(CefRefPtr<CefCommandLine> line) {
  std::vector<CefString> argv;
  line->GetArgv(argv);
  return std::vector<std::string>(argv.begin(), argv.end());
}

CefRefPtr<CefCommandLine> fromArgv(std::vector<const char*> argv) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line;
}

TEST(CefCommandLineTest, ReadsSwitchesAndArguments) {
  auto line = fromArgv({"/opt/p", "--type=renderer", "a", "-Single", "--Mixed=V=W", "--empty=", "-",
                        "--dup=1", "--dup=2", "--", "--not-a-switch", "b"});
  EXPECT_EQ(line->GetProgram(), "/opt/p");
  struct Case {
    const char* name;
    bool present;
    const char* value;
  } cases[] = {
      {"type", true, "renderer"},  {"TYPE", true, "renderer"}, {"single", true, ""},
      {"mixed", true, "V=W"},      {"empty", true, ""},        {"dup", true, "2"},
      {"not-a-switch", false, ""}, {"absent", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line->HasSwitch(c.name), c.present) << c.name;
    EXPECT_EQ(line->GetSwitchValue(c.name), c.value) << c.name;
  }
  CefCommandLine::ArgumentList args;
  line->GetArguments(args);
  EXPECT_EQ(args, (CefCommandLine::ArgumentList{"a", "-", "--not-a-switch", "b"}));
  CefCommandLine::SwitchMap switches;
  line->GetSwitches(switches);
  EXPECT_EQ(
      switches,
      (CefCommandLine::SwitchMap{
          {"dup", "2"}, {"empty", ""}, {"mixed", "V=W"}, {"single", ""}, {"type", "renderer"}}));
  EXPECT_EQ(argvOf(line), (std::vector<std::string>{"/opt/p", "--type=renderer", "-single",
                                                    "--mixed=V=W", "--empty=", "--dup=1", "--dup=2",
                                                    "--", "a", "-", "--not-a-switch", "b"}));
}

TEST(CefCommandLineTest, SplitsAndQuotesTextsAsInverses) {
  struct Case {
    const char* text;
    std::vector<std::string> argv;
  } cases[] = {
      {"p --a=1  b\tc", {"p", "--a=1", "b", "c"}},
      {"\"C:\\Program Files\\p.exe\" --x=\"a b\"", {"C:\\Program Files\\p.exe", "--x=a b"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p a\\\\b \\\"q\\\" \"c\\\\\"", {"p", "a\\\\b", "\"q\"", "c\\"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(c.text);
    std::vector<std::string> argv = argvOf(line);
    // GetArgv orders switches first; compare as read.
    EXPECT_EQ(argv, c.argv) << c.text;
    CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
    again->InitFromString(line->GetCommandLineString());
    EXPECT_EQ(argvOf(again), argv) << line->GetCommandLineString();
  }
}

TEST(CefCommandLineTest, CommandLineStringQuotesWordsWithBlanks) {
  auto line = fromArgv({"/opt/My Player/p", "arg one", "--x=a b", "q\"", "tail\\"});
  line->AppendArgument("");
  line->AppendArgument("-looks-like-switch");
  EXPECT_EQ(line->GetCommandLineString(),
            "\"/opt/My Player/p\" \"--x=a b\" -- \"arg one\" \"q\\\"\" tail\\ \"\" "
            "-looks-like-switch");
  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  again->InitFromString(line->GetCommandLineString());
  EXPECT_EQ(argvOf(again), argvOf(line));
  EXPECT_EQ(again->GetSwitchValue("x"), "a b");
}

TEST(CefCommandLineTest, AppendResetCopyAndProgram) {
  auto line = fromArgv({"p", "arg"});
  line->AppendSwitch("Enable-Thing");
  line->AppendSwitchWithValue("lang", "de");
  line->AppendSwitch("");
  EXPECT_TRUE(line->HasSwitch("enable-thing"));
  EXPECT_EQ(line->GetSwitchValue("LANG"), "de");
  EXPECT_EQ(argvOf(line), (std::vector<std::string>{"p", "--enable-thing", "--lang=de", "arg"}));
  CefRefPtr<CefCommandLine> copy = line->Copy();
  line->Reset();
  EXPECT_FALSE(line->HasSwitches());
  EXPECT_FALSE(line->HasArguments());
  EXPECT_EQ(line->GetProgram(), "p");
  line->SetProgram("q");
  EXPECT_EQ(argvOf(line), std::vector<std::string>{"q"});
  EXPECT_EQ(copy->GetSwitchValue("lang"), "de");
  EXPECT_TRUE(copy->HasArguments());
  EXPECT_FALSE(copy->IsReadOnly());
}

TEST(CefCommandLineTest, GlobalIsThisProcessAndReadOnly) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->IsReadOnly());
  EXPECT_EQ(global->GetProgram(), raw.substr(0, raw.find('\0')));
  EXPECT_EQ(global.get(), CefCommandLine::GetGlobalCommandLine().get());
  global->AppendSwitch("added");
  global->InitFromString("x --y");
  EXPECT_FALSE(global->HasSwitch("added"));
  EXPECT_EQ(global->GetProgram(), raw.substr(0, raw.find('\0')));
  CefRefPtr<CefCommandLine> copy = global->Copy();
  copy->AppendSwitch("added");
  EXPECT_TRUE(copy->HasSwitch("added"));
}

}  // namespace
