// Removing switches from a command line: prefixes and letter case, the "--" terminator,
// refused names, and arguments with blanks and quotes that must survive the rebuild.
#include "player/browser/remove_switch_compat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logger.h"

namespace {

CefRefPtr<CefCommandLine> lineOf(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& w : words)
    argv.push_back(w.c_str());
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line;
}

std::vector<std::string> wordsOf(CefRefPtr<CefCommandLine> line) {
  std::vector<CefString> argv;
  line->GetArgv(argv);
  std::vector<std::string> words;
  for (const CefString& w : argv)
    words.push_back(w.ToString());
  return words;
}

bool logged(const std::string& text) {
  for (const LogEntry& e : Logger::snapshot())
    if (e.text.find(text) != std::string::npos)
      return true;
  return false;
}

TEST(StripSwitchPrefix, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"--no-sandbox", "no-sandbox"},
      {"-v", "v"},
      {"/lang", "lang"},
      {"plain", "plain"},
      {"---x", "-x"},
      {"--", ""},
      {"-", ""},
      {"/", ""},
      {"", ""},
      {"-/x", "/x"},
      {"--a=b", "a=b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StripSwitchPrefix(c.in), c.out) << c.in;
}

TEST(QuoteArgument, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"simple", "simple"},
      {"back\\slash", "back\\slash"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"end\\", "end\\"},
      {"blank end\\", "\"blank end\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoteArgument(c.in), c.out) << c.in;
}

// What the splitter reads back from a quoted argument is the argument itself.
TEST(QuoteArgument, SplitterReadsEveryArgumentBack) {
  const std::vector<std::string> arguments = {
      "", "a b", "\"", "\\", "\\\\\"", "x\\ \"y\" \\", "trail\\\\", "tab\tin", "q\"q\\\"q"};
  for (const std::string& a : arguments) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString("prog " + quoteArgument(a));
    std::vector<CefString> args;
    line->GetArguments(args);
    ASSERT_EQ(args.size(), 1u) << a;
    EXPECT_EQ(args[0].ToString(), a);
  }
}

TEST(RemoveSwitchCompat, RemovesEveryOccurrenceWhateverPrefixAndCase) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  } cases[] = {
      {"--DISABLE-WEB-SECURITY",
       {"/opt/p", "--disable-web-security", "--no-sandbox", "--Disable-Web-Security"},
       {"/opt/p", "--no-sandbox"}},
      {"/no-sandbox", {"/opt/p", "--no-sandbox", "--lang=de"}, {"/opt/p", "--lang=de"}},
      {"--lang=ignored", {"/opt/p", "--lang=de", "--lang-x=1"}, {"/opt/p", "--lang-x=1"}},
      {"LANG", {"/opt/p", "-lang", "/x"}, {"/opt/p", "/x"}},
      {"-v", {"/opt/p", "-v=1", "--vv"}, {"/opt/p", "--vv"}},
      {"disable-features",
       {"/opt/p", "--disable-features=A", "--x", "--disable-features=B"},
       {"/opt/p", "--x"}},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefCommandLine> line = lineOf(c.before);
    RemoveSwitchCompat(line, c.name);
    EXPECT_EQ(wordsOf(line), c.after) << c.name;
  }
}

TEST(RemoveSwitchCompat, ArgumentsAfterTerminatorStay) {
  CefRefPtr<CefCommandLine> line = lineOf({"/opt/p", "--kiosk", "--a", "--", "--kiosk", "file"});
  RemoveSwitchCompat(line, "kiosk");
  EXPECT_EQ(wordsOf(line), (std::vector<std::string>{"/opt/p", "--a", "--", "--kiosk", "file"}));
  std::vector<CefString> args;
  line->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].ToString(), "--kiosk");
  EXPECT_FALSE(line->HasSwitch("kiosk"));
}

TEST(RemoveSwitchCompat, BlanksAndQuotesSurviveTheRebuild) {
  CefRefPtr<CefCommandLine> line =
      lineOf({"/opt/Velkor Signage/Velkor Signage Player", "--user-agent=a \"b\" c\\", "--drop",
              "--path=C:\\x y\\", "--empty="});
  RemoveSwitchCompat(line, "drop");
  EXPECT_EQ(line->GetProgram().ToString(), "/opt/Velkor Signage/Velkor Signage Player");
  EXPECT_EQ(line->GetSwitchValue("user-agent").ToString(), "a \"b\" c\\");
  EXPECT_EQ(line->GetSwitchValue("path").ToString(), "C:\\x y\\");
  EXPECT_TRUE(line->HasSwitch("empty"));
  EXPECT_FALSE(line->HasSwitch("drop"));
}

TEST(RemoveSwitchCompat, ProgramPathIsNeverASwitch) {
  CefRefPtr<CefCommandLine> line = lineOf({"/player", "--player"});
  RemoveSwitchCompat(line, "player");
  EXPECT_EQ(wordsOf(line), (std::vector<std::string>{"/player"}));
}

TEST(RemoveSwitchCompat, DegenerateNamesAreRefused) {
  for (const char* name : {"--", "-", "/", ""}) {
    CefRefPtr<CefCommandLine> line = lineOf({"/opt/p", "--a", "--b=1"});
    RemoveSwitchCompat(line, name);
    EXPECT_EQ(wordsOf(line), (std::vector<std::string>{"/opt/p", "--a", "--b=1"}));
    EXPECT_TRUE(logged(std::string("[BrowserApp] RemoveSwitchCompat: refusing to remove switch "
                                   "with empty/degenerate name  \" ") +
                       name + " \""))
        << name;
  }
}

TEST(RemoveSwitchCompat, NothingMatchedLeavesTheLineAlone) {
  CefRefPtr<CefCommandLine> line = lineOf({"/opt/p", "--a", "--", "x y"});
  std::string before = line->GetCommandLineString().ToString();
  RemoveSwitchCompat(line, "zzz");
  EXPECT_EQ(line->GetCommandLineString().ToString(), before);
}

}  // namespace
