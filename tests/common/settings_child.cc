// A helper process for the settings tests, driven by its arguments:
//   settings_child path INSTANCE   prints the key path of INSTANCE ("" is the default)
//   settings_child serve           answers "set NAME VALUE" ("ok") and "get NAME" (the
//                                  value) from standard input, one line each, on stderr
//   settings_child fill ID COUNT   writes COUNT values "pID-i" = "vID-i"
// Standard output carries the log lines.
#include <cstdio>
#include <iostream>
#include <string>

#include "common/encoding.h"
#include "common/instance_parameters.h"
#include "common/settings.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "path" && argc == 3) {
    InstanceParameters::getInstance().set("instance", argv[2]);
    std::cerr << Encoding::toUtf8(Settings::keyPath()) << std::endl;
    return 0;
  }
  if (mode == "serve") {
    std::string command, name, value;
    while (std::cin >> command >> name) {
      if (command == "set" && std::cin >> value) {
        Settings::setString(name, value);
        std::cerr << "ok" << std::endl;
      } else if (command == "get") {
        std::cerr << Settings::getString(name) << std::endl;
      } else {
        return 2;
      }
    }
    return 0;
  }
  if (mode == "fill" && argc == 4) {
    const std::string id = argv[2];
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i)
      Settings::setString("p" + id + "-" + std::to_string(i), "v" + id + "-" + std::to_string(i));
    return 0;
  }
  return 2;
}
