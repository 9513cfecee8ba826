// Frame lists for crash-report events. Symbol names come from dladdr(), so they are
// found for exported symbols of modules that this process has loaded too; the address
// and the module are always given, for symbolication by the service.
#include "platform/crash_stack.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace platform {
namespace {

std::string hexText(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string selfExe() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Load base of every module loaded here, by file path.
std::map<std::string, uintptr_t> loadedModules() {
  std::map<std::string, uintptr_t> modules;
  struct Ctx {
    std::map<std::string, uintptr_t>* modules;
    std::string exe;
  } ctx{&modules, selfExe()};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* c = static_cast<Ctx*>(data);
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.empty())
          name = c->exe;
        uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(
                lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr - info->dlpi_phdr[i].p_offset);
        }
        // The memory map names files by their real path (/usr/lib, not /lib).
        std::error_code ec;
        const std::string real = std::filesystem::weakly_canonical(name, ec).string();
        if (!real.empty())
          name = real;
        if (lowest != UINTPTR_MAX && !c->modules->count(name))
          (*c->modules)[name] = lowest;
        return 0;
      },
      &ctx);
  return modules;
}

// `localAddress` is where `address` lies in this process (0: module not loaded here).
nlohmann::json frameFor(uint64_t address,
                        const std::string& module,
                        uintptr_t localAddress,
                        bool isReturnAddress,
                        bool symbolize) {
  nlohmann::json frame = {{"instruction_addr", hexText(address)}};
  if (!module.empty())
    frame["package"] = module;
  if (symbolize && localAddress) {
    Dl_info info = {};
    // A return address points after the call; look up the byte before it.
    const uintptr_t lookup = isReturnAddress ? localAddress - 1 : localAddress;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): dladdr takes the address as a pointer
    if (dladdr(reinterpret_cast<void*>(lookup), &info) && info.dli_sname) {
      frame["function"] = info.dli_sname;
      frame["symbol_addr"] =
          hexText(address - (localAddress - reinterpret_cast<uintptr_t>(info.dli_saddr)));
    }
  }
  return frame;
}

struct Mapping {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  std::string path;
};

std::vector<Mapping> parseMaps(const std::string& maps) {
  std::vector<Mapping> out;
  std::istringstream in(maps);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long start = 0, end = 0, offset = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
               &pathAt) < 4)
      continue;
    std::string path =
        pathAt > 0 && static_cast<size_t>(pathAt) <= line.size() ? line.substr(pathAt) : "";
    if (path.empty() || path[0] != '/')
      continue;
    out.push_back({start, end, offset, path});
  }
  return out;
}

}  // namespace

nlohmann::json CrashStack::current(int skip, bool symbolize) {
  void* addresses[128];
  const int count = backtrace(addresses, 128);
  nlohmann::json frames = nlohmann::json::array();
  // Innermost first from backtrace(); the service wants the outermost first.
  for (int i = count - 1; i >= 1 + skip; --i) {
    const auto address = reinterpret_cast<uintptr_t>(addresses[i]);
    Dl_info info = {};
    std::string module;
    if (dladdr(addresses[i], &info) && info.dli_fname)
      module = info.dli_fname;
    frames.push_back(frameFor(address, module, address, true, symbolize));
  }
  return frames;
}

nlohmann::json CrashStack::fromRecord(const std::vector<uint64_t>& addresses,
                                      uint64_t pc,
                                      const std::string& maps,
                                      bool symbolize) {
  const std::vector<Mapping> mappings = parseMaps(maps);
  std::map<std::string, uint64_t> crashedBase;
  for (const auto& m : mappings) {
    auto it = crashedBase.find(m.path);
    const uint64_t base = m.start - m.offset;
    if (it == crashedBase.end() || base < it->second)
      crashedBase[m.path] = base;
  }
  const auto local = symbolize ? loadedModules() : std::map<std::string, uintptr_t>();

  size_t first = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i] == pc) {
      first = i;
      break;
    }
  }
  nlohmann::json frames = nlohmann::json::array();
  for (size_t i = addresses.size(); i-- > first;) {
    const uint64_t address = addresses[i];
    std::string module;
    uintptr_t localAddress = 0;
    for (const auto& m : mappings) {
      if (address >= m.start && address < m.end) {
        module = m.path;
        break;
      }
    }
    if (!module.empty()) {
      auto here = local.find(module);
      if (here != local.end())
        localAddress = here->second + (address - crashedBase[module]);
    }
    // The faulting instruction itself is no return address.
    const bool isReturnAddress = !(i == first && address == pc);
    frames.push_back(frameFor(address, module, localAddress, isReturnAddress, symbolize));
  }
  return frames;
}

}  // namespace platform
