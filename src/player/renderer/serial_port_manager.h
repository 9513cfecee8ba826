// SerialPortManager: the serial ports of one page (cef.serial): lists the machine's
// ports, opens and closes them by name and queues hex texts for writing. Received data
// and errors reach the owner through its two callbacks, never after the manager is gone.
// TID_RENDERER only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/renderer/serial_port.h"

class SerialPortManager {
 public:
  using DataCallback = SerialPort::DataCallback;
  using ErrorCallback = SerialPort::ErrorCallback;

  // `onData` (port name, hex data) and `onError` (port name, error code) run on
  // TID_RENDERER, for the ports of this manager while it lives.
  SerialPortManager(DataCallback onData, ErrorCallback onError);
  // Closes every open port.
  ~SerialPortManager();
  SerialPortManager(const SerialPortManager&) = delete;
  SerialPortManager& operator=(const SerialPortManager&) = delete;

  // The port names of the machine (and of the test folder, see platform::serialPortDir),
  // sorted byte-wise.
  std::vector<std::string> list();
  // Opens `port` when it is one that list() gives now and not open yet; true when it
  // is open and owned now. A failed open reports "open-error" through onError.
  bool open(const std::string& port,
            uint32_t baud,
            const std::string& dps,
            const std::string& flow,
            const std::string& lineTerminator,
            const std::string& readMode);
  // Closes an open port; false when `port` is not open.
  bool close(const std::string& port);
  // Queues `hex` on the open port `port`; for a port that is not open, onError gets
  // "port-not-found" before the call returns.
  void writeSerialPort(const std::string& port, const std::string& hex);
  // Closes every open port (its page went away); the names can be opened again.
  void closeAll();

 private:
  struct Callbacks {
    DataCallback onData;
    ErrorCallback onError;
  };

  std::map<std::string, std::unique_ptr<SerialPort>> ports_;
  // The ports' own callbacks reach these through a weak reference, so tasks that run
  // after the manager is gone do nothing.
  std::shared_ptr<Callbacks> callbacks_;
};
