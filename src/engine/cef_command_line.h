// CefCommandLine: a program path, switches and arguments, with the switch syntax of
// Chromium command lines: "--name" or "-name", a value after "=" ("--name=value"),
// names compared in lower case, "--" ends the switches (what follows is an argument),
// a repeated switch keeps its last value. Not locked: use one object from one thread at
// a time; the global one is read-only and may be read from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  // A new, empty command line.
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line this process was started with (from /proc/self/cmdline), read once;
  // read-only: changes to it are ignored.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  // True for the global command line.
  bool IsReadOnly();
  // A changeable deep copy.
  CefRefPtr<CefCommandLine> Copy();

  // Replaces everything with `argv`: argv[0] is the program, the rest is parsed.
  void InitFromArgv(int argc, const char* const* argv);
  // Replaces everything with a command-line text, split into words the way a Windows
  // program splits its command line: blanks and tabs separate words, double quotes group
  // (a doubled backslash run before a quote halves; an odd run escapes the quote). The
  // first word is the program.
  void InitFromString(const CefString& commandLine);
  // Clears switches and arguments; the program stays.
  void Reset();

  // The program, then the switches in the order given, then (after "--" when the line
  // had one or an argument looks like a switch) the arguments.
  void GetArgv(std::vector<CefString>& argv);
  // The same words joined by blanks; words with blanks, tabs, line feeds, vertical tabs
  // or double quotes, and empty words, are quoted so that InitFromString reads them back.
  CefString GetCommandLineString();

  CefString GetProgram();
  void SetProgram(const CefString& program);

  bool HasSwitches();
  // `name` without dashes, in any letter case.
  bool HasSwitch(const CefString& name);
  // The switch's value; empty when it has none or is absent.
  CefString GetSwitchValue(const CefString& name);
  // Every switch with its (last) value, names in lower case.
  void GetSwitches(SwitchMap& switches);
  // Adds "--name" / "--name=value" after the present switches; an empty name is ignored.
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments();
  void GetArguments(ArgumentList& arguments);
  // Adds an argument at the end; it is never read as a switch.
  void AppendArgument(const CefString& argument);

 private:
  CefCommandLine() = default;
  void parse(const std::vector<std::string>& words);
  void addSwitch(const std::string& prefix, const std::string& name, const std::string* value);

  bool readOnly_ = false;
  std::string program_;
  std::vector<std::string> switchWords_;  // as they appear in argv, names lower-cased
  std::map<std::string, std::string> switches_;
  std::vector<std::string> arguments_;
  bool terminated_ = false;  // a "--" was read
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
