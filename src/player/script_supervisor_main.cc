// The script supervisor program (see platform/process_supervisor.h).
#include "platform/process_supervisor.h"

int main(int argc, char** argv) {
  return platform::runProcessSupervisor(argc, argv);
}
