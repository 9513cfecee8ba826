// The page's open serial ports by name. Only a name that the port list gives at the
// moment of opening is opened, so a page cannot reach other files or devices.
#include "player/renderer/serial_port_manager.h"

#include "common/logger.h"
#include "engine/thread_check.h"
#include "platform/serial_device_list.h"
#include "player/renderer/file_manager_renderer.h"

// Keeps the open ports in a map by name, where being in the map means that the open succeeded.
// Opening looks the name up in a fresh device list and builds a SerialPort, which starts its own
// threads; erasing the entry stops and joins them. Each port gets callbacks that hold the owner's
// functions weakly, so a task still queued when the manager goes finds nothing to call.
SerialPortManager::SerialPortManager(DataCallback onData, ErrorCallback onError)
    : callbacks_(std::make_shared<Callbacks>(Callbacks{std::move(onData), std::move(onError)})) {}

SerialPortManager::~SerialPortManager() {
  closeAll();
}

std::vector<std::string> SerialPortManager::list() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[SerialPortManager] list";
  // Read here just for the warning; the names come from listSerialDevices.
  const std::string testDir = platform::serialPortDir();
  if (!testDir.empty())
    LOG(WARNING) << "[SerialPortManager] listing the test ports of"
                 << platform::kSerialPortDirVariable << testDir;
  std::vector<std::string> names;
  for (const platform::SerialDevice& device : platform::listSerialDevices()) {
    LOG(INFO) << "[SerialPortManager] adding RS232" << device.name;
    names.push_back(device.name);
  }
  return names;
}

bool SerialPortManager::open(const std::string& port,
                             uint32_t baud,
                             const std::string& dps,
                             const std::string& flow,
                             const std::string& lineTerminator,
                             const std::string& readMode) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[SerialPortManager] open RS232";
  // Checked before a SerialPort is built, so the port already open keeps running untouched.
  if (ports_.count(port)) {
    LOG(WARNING) << "[SerialPortManager] port" << port << "already opened";
    return false;
  }
  // A name holding a NUL or a replaced character matches no port: it fails as an
  // unknown one does.
  std::filesystem::path device;
  // Without a match the path stays empty, and SerialPort then reports "open-error" as for any
  // failed open. If a name were listed twice, the last entry would be taken.
  for (platform::SerialDevice& listed : platform::listSerialDevices()) {
    if (listed.name == port && FileManagerRenderer::isWholeName(port))
      device = std::move(listed.path);
  }
  std::weak_ptr<Callbacks> callbacks = callbacks_;
  auto serialPort = std::make_unique<SerialPort>(
      port, device, baud, dps, flow, lineTerminator, readMode,
      [callbacks](const std::string& name, const std::string& hex) {
        // The locked pointer keeps the functions alive for the whole call, even if the callback
        // destroys the manager.
        if (auto live = callbacks.lock())
          live->onData(name, hex);
      },
      [callbacks](const std::string& name, const std::string& code) {
        if (auto live = callbacks.lock())
          live->onError(name, code);
      });
  // The failed port is destroyed on return, yet its posted error still arrives, after this call
  // has given false.
  if (!serialPort->isOpen())
    return false;
  ports_.emplace(port, std::move(serialPort));
  return true;
}

bool SerialPortManager::close(const std::string& port) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[SerialPortManager] close RS232";
  auto it = ports_.find(port);
  if (it == ports_.end())
    return false;
  // Destroys the port, which joins both of its threads, so the call returns after they have ended.
  // Data tasks already posted still reach the callback while the manager lives.
  ports_.erase(it);
  return true;
}

void SerialPortManager::writeSerialPort(const std::string& port, const std::string& hex) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[SerialPortManager] writeSerialPort RS232" << port << hex;
  auto it = ports_.find(port);
  if (it != ports_.end() && it->second->isOpen()) {
    // Success here means queued; a failed write is reported later as "write-error".
    it->second->enqueue(hex);
    return;
  }
  LOG(WARNING) << "[SerialPortManager] Port not found: " << port;
  callbacks_->onError(port, "port-not-found");
}

void SerialPortManager::closeAll() {
  // Takes the first entry anew each time, so no iterator is kept across the destruction of a port.
  while (!ports_.empty())
    ports_.erase(ports_.begin());
}
