// PackageManager: which software packages are installed, for the page's package list
// and its uninstall function. The server's settings carry package patterns (regular
// expressions); a scan looks each one up in the dpkg database among the packages that
// are fully installed, by package name first and then by one-line summary, and keeps
// what it found until the next scan. The uninstall command of a found package is built
// here, never read from the package.
//
// One process-wide instance in the web process; TID_RENDERER only, no lock. A scan runs
// dpkg-query and blocks its caller until it is done.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_values.h"

// What a scan recorded for one pattern.
struct PackageInfo {
  bool installed = false;
  std::string name;       // the package's one-line summary
  std::string version;    // the installed version
  std::string uninstall;  // command line that removes the package
};

class PackageManager {
 public:
  // The environment variable that points scans and removals at another root folder
  // (dpkg's --root: its database lies in ROOT/var/lib/dpkg). Only tests set it.
  static constexpr char kRootVariable[] = "VELKOR_DPKG_ROOT";

  // One installed package as the database lists it.
  struct Package {
    std::string name;     // package name
    std::string target;   // what dpkg --remove takes (name, with ":arch" when needed)
    std::string version;  // installed version
    std::string summary;  // one-line description
  };

  // The instance, made on first use.
  static PackageManager& getInstance();

  // Looks up every pattern of `list` (strings; other values read as "") unless the list
  // equals the last scanned one. Replaces the whole package map.
  void scan(CefRefPtr<CefListValue> list);
  // Repeats the last scan even when the list is the same.
  void rescan();
  // The uninstall command recorded for `pattern`; "" when it was not scanned or matched
  // nothing (the scanned patterns are then logged).
  std::string uninstallString(const std::string& pattern);
  // The package map of the last scan: pattern to what was found, ordered by bytes.
  const std::map<std::string, PackageInfo>& packages() const { return packages_; }

  // The fully installed packages ("install ok installed") in the database's order.
  static std::vector<Package> enumerateSubkeys();
  // True when `pattern` passes the syntax check that a pattern must pass before it is
  // compiled (balanced groups and brackets, no quantifier that follows nothing or
  // another quantifier, no group that opens with a quantifier).
  static bool checkPattern(const std::string& pattern);
  // The command that removes `target`: "dpkg --remove -- " and the target, with dpkg's
  // --root when the root variable is set. Arguments appended to it can only be more
  // package names, never options.
  static std::string uninstallCommand(const std::string& target);

 private:
  PackageManager();
  ~PackageManager();
  PackageManager(const PackageManager&) = delete;
  PackageManager& operator=(const PackageManager&) = delete;

  // Matches the compiled `expression` against `package` by name, then by summary. A
  // failure of the expression engine sets `broken`.
  static PackageInfo matchPackage(const std::string& pattern,
                                  const std::regex& expression,
                                  const Package& package,
                                  bool* broken);

  bool haveLast_ = false;
  std::vector<std::string> last_;
  std::map<std::string, PackageInfo> packages_;
};
