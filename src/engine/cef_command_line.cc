// Command-line parsing and quoting. The word-splitting of InitFromString and the quoting
// of GetCommandLineString are inverses of each other.
#include "engine/cef_command_line.h"

#include <algorithm>

#include "engine/ascii_case.h"
#include "platform/process_arguments.h"

namespace {

// Splits a line at spaces and tabs outside quotes. A backslash is special only in a run that ends
// at a quote, so a path such as C:\dir keeps its backslashes without escaping.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // inWord is separate from word being empty so that "" yields an empty word, while repeated
  // blanks yield none.
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord)
        words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      size_t run = 0;
      while (i < line.size() && line[i] == '\\')
        ++run, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes gives one, and an odd one left over makes the
        // quote literal: three backslashes and a quote become one backslash and a quote. After an
        // even run the quote stays unread, and the next pass opens or closes quoting with it.
        word.append(run / 2, '\\');
        if (run % 2) {
          word += '"';
          ++i;
        }
      } else {
        word.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes, a doubled quote is a literal quote.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  // A quote left open runs to the end of the line, and its word is still kept.
  if (inWord)
    words.push_back(std::move(word));
  return words;
}

std::string quote(const std::string& word) {
  // Backslashes alone need no quoting, since splitWords takes them literally when no quote
  // follows. An empty word must be quoted or it would vanish.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos)
    return word;
  std::string out = "\"";
  for (size_t i = 0;;) {
    size_t run = 0;
    while (i < word.size() && word[i] == '\\')
      ++run, ++i;
    if (i == word.size()) {
      // The closing quote comes next, so a trailing run is doubled; otherwise its last backslash
      // would escape that quote.
      out.append(run * 2, '\\');
      break;
    }
    if (word[i] == '"') {
      // Doubles the run and adds one backslash to escape the quote itself: one backslash before a
      // quote becomes three.
      out.append(run * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(run, '\\');
      out += word[i];
    }
    ++i;
  }
  out += '"';
  return out;
}

// The switch prefix of `word` ("--" or "-"), or empty when it is not a switch.
std::string switchPrefix(const std::string& word) {
  const size_t dashes = word.rfind("--", 0) == 0 ? 2 : word.rfind('-', 0) == 0 ? 1 : 0;
  // A bare "-" or "--" and a word with no name, such as "--=x", count as arguments.
  if (dashes == 0 || word.size() == dashes || word[dashes] == '=')
    return std::string();
  return word.substr(0, dashes);
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CefCommandLine;
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  // Built on first use and shared from then on. It is filled through parse, which doesn't test
  // readOnly_, and locked only afterwards.
  static CefCommandLine* global = [] {
    auto* line = new CefCommandLine;
    line->AddRef();  // kept for the life of the process
    line->parse(platform::ownArguments());
    line->readOnly_ = true;
    return line;
  }();
  return global;
}

bool CefCommandLine::IsReadOnly() {
  return readOnly_;
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
  // readOnly_ is left out on purpose of the fields carried over, so a copy of the locked global
  // line can be changed.
  CefRefPtr<CefCommandLine> copy = new CefCommandLine;
  copy->program_ = program_;
  copy->switchWords_ = switchWords_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  copy->terminated_ = terminated_;
  return copy;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  if (readOnly_)
    return;
  std::vector<std::string> words;
  for (int i = 0; i < argc && argv; ++i)
    words.emplace_back(argv[i] ? argv[i] : "");
  parse(words);
}

void CefCommandLine::InitFromString(const CefString& commandLine) {
  if (readOnly_)
    return;
  parse(splitWords(commandLine.ToString()));
}

// Replaces the whole content, taking the first word as the program. Only the first "--" ends the
// switches; a second one is an ordinary argument.
void CefCommandLine::parse(const std::vector<std::string>& words) {
  program_ = words.empty() ? std::string() : words[0];
  switchWords_.clear();
  switches_.clear();
  arguments_.clear();
  terminated_ = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!terminated_ && word == "--") {
      terminated_ = true;
      continue;
    }
    const std::string prefix = terminated_ ? std::string() : switchPrefix(word);
    if (prefix.empty()) {
      arguments_.push_back(word);
      continue;
    }
    const std::string body = word.substr(prefix.size());
    // Splits at the first '=', so "--a=b=c" gives switch "a" with value "b=c".
    const size_t eq = body.find('=');
    if (eq == std::string::npos) {
      addSwitch(prefix, body, nullptr);
    } else {
      const std::string value = body.substr(eq + 1);
      addSwitch(prefix, body.substr(0, eq), &value);
    }
  }
}

void CefCommandLine::addSwitch(const std::string& prefix,
                               const std::string& name,
                               const std::string* value) {
  const std::string key = ascii::toLower(name);
  // The map serves lookups and keeps the last value of a repeated switch, while switchWords_ keeps
  // each occurrence in order for GetArgv. "--A=1 --a=2" looks up as "2" but is written out as both
  // words, in lower case.
  switches_[key] = value ? *value : std::string();
  switchWords_.push_back(prefix + key + (value ? "=" + *value : std::string()));
}

void CefCommandLine::Reset() {
  if (readOnly_)
    return;
  // The program name survives a reset.
  switchWords_.clear();
  switches_.clear();
  arguments_.clear();
  terminated_ = false;
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
  argv.clear();
  argv.emplace_back(program_);
  for (const auto& word : switchWords_)
    argv.emplace_back(word);
  // Switches are written before arguments, so an argument that looks like a switch needs "--" in
  // front of it to be parsed as an argument again. An appended argument "-x" thus comes out as "--
  // -x".
  const bool needsTerminator =
      terminated_ || std::any_of(arguments_.begin(), arguments_.end(), [](const std::string& a) {
        return !switchPrefix(a).empty() || a == "--";
      });
  if (needsTerminator && !arguments_.empty())
    argv.emplace_back("--");
  for (const auto& argument : arguments_)
    argv.emplace_back(argument);
}

CefString CefCommandLine::GetCommandLineString() {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i)
      line += ' ';
    line += quote(argv[i].ToString());
  }
  return CefString(std::move(line));
}

CefString CefCommandLine::GetProgram() {
  return CefString(program_);
}

void CefCommandLine::SetProgram(const CefString& program) {
  if (!readOnly_)
    program_ = program.ToString();
}

bool CefCommandLine::HasSwitches() {
  return !switches_.empty();
}

bool CefCommandLine::HasSwitch(const CefString& name) {
  return switches_.count(ascii::toLower(name.ToString())) != 0;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
  auto it = switches_.find(ascii::toLower(name.ToString()));
  // An absent switch and one without a value both give an empty string; HasSwitch tells them
  // apart.
  return it == switches_.end() ? CefString() : CefString(it->second);
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
  switches.clear();
  for (const auto& [name, value] : switches_)
    switches.emplace(CefString(name), CefString(value));
}

void CefCommandLine::AppendSwitch(const CefString& name) {
  // Goes in with the switches, so it comes out ahead of any "--" even when the parsed line had
  // one.
  if (!readOnly_ && !name.empty())
    addSwitch("--", name.ToString(), nullptr);
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (readOnly_ || name.empty())
    return;
  const std::string& text = value.ToString();
  addSwitch("--", name.ToString(), &text);
}

bool CefCommandLine::HasArguments() {
  return !arguments_.empty();
}

void CefCommandLine::GetArguments(ArgumentList& arguments) {
  arguments.clear();
  for (const auto& argument : arguments_)
    arguments.emplace_back(argument);
}

void CefCommandLine::AppendArgument(const CefString& argument) {
  if (!readOnly_)
    arguments_.push_back(argument.ToString());
}
