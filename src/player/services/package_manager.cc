// The package scan reads the dpkg database once per scan with dpkg-query (no shell) and
// compiles each pattern once; a pattern that the syntax check or the expression engine
// refuses matches nothing and is logged as invalid once per scan.
#include "player/services/package_manager.h"

#include <stdlib.h>

#include <sstream>

#include "common/logger.h"
#include "common/process.h"
#include "engine/thread_check.h"

namespace {

// One line per package: status, name, removal target, version, summary.
constexpr char kQueryFormat[] =
    "${Status}\\t${Package}\\t${binary:Package}\\t${Version}\\t${binary:Summary}\\n";
constexpr char kInstalled[] = "install ok installed";

// The root folder that the root variable names; empty for dpkg's own.
std::string rootFolder() {
  const char* root = getenv(PackageManager::kRootVariable);
  return root ? root : "";
}

// `arg` as one argument of a command line split by the Windows rules: as it is when it
// holds no blank, tab or quote, else in quotes with quotes and the backslashes before
// them escaped.
std::string quoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      quoted.append(slashes * 2 + 1, '\\');
    } else {
      quoted.append(slashes, '\\');
    }
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, '\\');
  return quoted + "\"";
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(separator, start);
    fields.push_back(
        line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return fields;
    }
    start = end + 1;
  }
}

}  // namespace

PackageManager& PackageManager::getInstance() {
  static PackageManager instance;
  return instance;
}

PackageManager::PackageManager() {
  LOG(INFO) << "[PackageManager] ctor";
}

PackageManager::~PackageManager() {
  LOG(INFO) << "[PackageManager] ~dtor";
}

std::vector<PackageManager::Package> PackageManager::enumerateSubkeys() {
  std::vector<std::string> args = {"dpkg-query"};
  const std::string root = rootFolder();
  if (!root.empty()) {
    args.push_back("--root=" + root);
  }
  args.push_back("-W");
  args.push_back(std::string("--showformat=") + kQueryFormat);
  std::string out, err;
  std::vector<Package> packages;
  if (!Process::runCommand(args, out, err)) {
    LOG(WARNING) << "[PackageManager] cannot read the package database:" << err;
    return packages;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = split(line, '\t');
    if (fields.size() < 5 || fields[0] != kInstalled || fields[1].empty()) {
      continue;
    }
    // A summary holding a tab keeps it.
    std::string summary = fields[4];
    for (size_t i = 5; i < fields.size(); ++i) {
      summary += "\t" + fields[i];
    }
    packages.push_back({fields[1], fields[2], fields[3], summary});
  }
  return packages;
}

bool PackageManager::checkPattern(const std::string& pattern) {
  if (pattern.empty()) {
    return false;
  }
  int parens = 0;
  int squares = 0;
  bool escaped = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    switch (c) {
      case '\\':
        if (i + 1 == pattern.size()) {
          return false;
        }
        escaped = true;
        break;
      case '(':
        ++parens;
        break;
      case ')':
        if (parens < 1) {
          return false;
        }
        --parens;
        break;
      case '[':
        ++squares;
        break;
      case ']':
        if (squares > 0) {
          --squares;
        }
        break;
      case '*':
      case '+':
      case '?': {
        if (i == 0) {
          return false;
        }
        const char before = pattern[i - 1];
        if (before == '(' || before == '*' || before == '+' || before == '?' || before == '|') {
          return false;
        }
        break;
      }
      case '{':
        if (pattern.find('}', i) == std::string::npos) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return parens == 0 && squares == 0;
}

std::string PackageManager::uninstallCommand(const std::string& target) {
  std::string command = "dpkg ";
  const std::string root = rootFolder();
  if (!root.empty()) {
    command += quoteArgument("--root=" + root) + " ";
  }
  return command + "--remove -- " + quoteArgument(target);
}

PackageInfo PackageManager::matchPackage(const std::string& pattern,
                                         const std::regex& expression,
                                         const Package& package,
                                         bool* broken) {
  PackageInfo info;
  bool byName = false;
  try {
    if (std::regex_match(package.name, expression)) {
      LOG(INFO) << "[PackageManager] matched guid" << pattern << "against" << package.name;
    } else if (!package.summary.empty() && std::regex_match(package.summary, expression)) {
      LOG(INFO) << "[PackageManager] matched name" << pattern << "against" << package.name;
      byName = true;
    } else {
      return info;
    }
  } catch (const std::regex_error&) {
    *broken = true;
    return info;
  }
  info.installed = true;
  info.name = package.summary;
  info.version = package.version;
  info.uninstall = uninstallCommand(package.target);
  if (byName)
    LOG(INFO) << "[PackageManager] uninstall string is" << info.uninstall;
  return info;
}

void PackageManager::scan(CefRefPtr<CefListValue> list) {
  CEF_REQUIRE_RENDERER_THREAD();
  std::vector<std::string> patterns;
  const size_t size = list ? list->GetSize() : 0;
  for (size_t i = 0; i < size; ++i) {
    patterns.push_back(list->GetType(i) == VTYPE_STRING ? list->GetString(i).ToString() : "");
  }
  std::string joined;
  for (size_t i = 0; i < patterns.size(); ++i) {
    joined += (i ? "," : "") + patterns[i];
  }
  LOG(INFO) << "[PackageManager] scan" << joined;
  if (haveLast_ && last_ == patterns) {
    LOG(INFO) << "[PackageManager] same as last scan, skipping";
    return;
  }
  haveLast_ = true;
  last_ = patterns;

  const std::vector<Package> installed = enumerateSubkeys();
  packages_.clear();
  for (const std::string& pattern : patterns) {
    LOG(INFO) << "[PackageManager] checking for" << pattern;
    PackageInfo found;
    bool broken = !checkPattern(pattern);
    std::regex expression;
    if (!broken) {
      try {
        expression = std::regex("^" + pattern + "$", std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        broken = true;
      }
    }
    for (size_t i = 0; !broken && i < installed.size() && !found.installed; ++i) {
      found = matchPackage(pattern, expression, installed[i], &broken);
    }
    if (broken) {
      LOG(ERROR) << "[PackageManager] invalid regex pattern: " << pattern;
      found = PackageInfo();
    }
    if (!found.installed) {
      LOG(INFO) << "[PackageManager] did not match" << pattern;
    }
    packages_[pattern] = found;
  }
}

void PackageManager::rescan() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[PackageManager] rescan";
  if (!haveLast_ || last_.empty()) {
    LOG(INFO) << "[PackageManager] no previous scan to repeat";
    return;
  }
  std::vector<std::string> patterns = last_;
  haveLast_ = false;
  last_.clear();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < patterns.size(); ++i) {
    list->SetString(i, patterns[i]);
  }
  scan(list);
}

std::string PackageManager::uninstallString(const std::string& pattern) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[PackageManager] uninstallString lookup for: " << pattern;
  auto it = packages_.find(pattern);
  if (it != packages_.end()) {
    LOG(INFO) << "[PackageManager] found package, installed=" << it->second.installed
              << " uninstall=" << it->second.uninstall;
    return it->second.uninstall;
  }
  LOG(WARNING) << "[PackageManager] package not found in scanned packages. Available packages:";
  for (const auto& [name, info] : packages_) {
    LOG(WARNING) << "[PackageManager]   - " << name << " (installed=" << info.installed << ")";
  }
  return "";
}
