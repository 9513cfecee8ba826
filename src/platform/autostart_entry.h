// The user's autostart entries: desktop entries in $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart) that the session starts at log-on. One entry per name, in the
// file "<name>.desktop". Nothing is cached; any thread, one writer per entry.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class AutostartEntry {
 public:
  enum class Status {
    kOk,       // done (read: an entry was found)
    kMissing,  // no entry of that name
    kFailed,   // the folder or file could not be used; see the error text
  };

  // The entry shown and stored as `name`.
  explicit AutostartEntry(const std::string& name);

  // The autostart folder; empty when the user has no configuration folder.
  static std::filesystem::path folder();

  // The entry's file; empty when there is no autostart folder.
  std::filesystem::path path() const;

  // Reads the entry's command line (its Exec value, unescaped from the key-file form)
  // into `exec`; `enabled` tells whether the session runs it (an application entry not
  // marked hidden or switched off).
  Status read(std::string& exec, bool& enabled, std::string& error) const;

  // Writes an enabled application entry that runs `exec` (an Exec value, already quoted
  // by the desktop-entry rules), replacing the file atomically. Creates the folder.
  Status write(const std::string& exec, std::string& error) const;

  // Deletes the entry; kMissing when there was none.
  Status remove(std::string& error) const;

  // `argument` as one word of an Exec value: unchanged when it holds none of the
  // reserved characters, else in double quotes with `"`, `` ` ``, `$` and `\` escaped;
  // every "%" doubled.
  static std::string quoteExecArgument(const std::string& argument);

 private:
  std::string name_;
};

}  // namespace platform
