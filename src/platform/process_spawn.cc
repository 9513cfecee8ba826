// posix_spawn with the file actions and attributes that SpawnOptions chooses.
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace platform {

int spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid) {
  if (argv.empty())
    return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  for (int stream = 0; stream < 3; ++stream) {
    const int source = options.streams[stream];
    if (source == kSpawnNull) {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (source >= 0) {
      posix_spawn_file_actions_adddup2(&actions, source, stream);
    }
  }
  if (options.control >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.control, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child gets default signal handling whatever the caller blocks or ignores.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.group == SpawnOptions::Group::kNewGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (options.group == SpawnOptions::Group::kNewSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> environment;
  char** envp = environ;
  if (!options.environment.empty()) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
      const bool replaced =
          std::any_of(options.environment.begin(), options.environment.end(),
                      [&](const std::string& set) { return nameOf(set) == nameOf(*entry); });
      if (!replaced)
        environment.push_back(*entry);
    }
    for (const std::string& entry : options.environment)
      environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    envp = environment.data();
  }

  pid_t child = -1;
  const int result = options.searchPath
                         ? posix_spawnp(&child, args[0], &actions, &attributes, args.data(), envp)
                         : posix_spawn(&child, args[0], &actions, &attributes, args.data(), envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result == 0)
    pid = child;
  return result;
}

}  // namespace platform
