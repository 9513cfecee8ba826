// A supervised child: started in the given folder with the caller's streams.
#include "platform/supervised_child.h"

#include <sys/wait.h>

#include <cerrno>

#include "platform/process_spawn.h"

namespace platform {

pid_t spawnChild(const std::vector<std::string>& argv,
                 const std::filesystem::path& workingFolder,
                 int& error) {
  SpawnOptions options;
  options.workingFolder = workingFolder;
  pid_t pid = 0;
  error = spawnProcess(argv, options, pid);
  return error == 0 ? pid : 0;
}

ChildExit waitChild(pid_t pid) {
  ChildExit result;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid)
    return result;
  result.known = true;
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.code = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace platform
