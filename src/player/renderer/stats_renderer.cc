// The page side of the statistics: results of StatisticsCollector as script objects.
#include "player/renderer/stats_renderer.h"

#include <algorithm>
#include <string>

#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/thread_check.h"

namespace {

constexpr char kGetCPU[] = "getCPU";
constexpr char kGetMemory[] = "getMemory";
constexpr char kGetNetworkInterfaces[] = "getNetworkInterfaces";
constexpr char kGetStorage[] = "getStorage";
constexpr char kGetNetwork[] = "getNetwork";

void setUInt(CefRefPtr<CefV8Value> object, const char* key, uint64_t value) {
  object->SetValue(key, CefV8Value::CreateUInt(static_cast<uint32_t>(value)),
                   V8_PROPERTY_ATTRIBUTE_NONE);
}

void setString(CefRefPtr<CefV8Value> object, const char* key, const std::string& value) {
  object->SetValue(key, CefV8Value::CreateString(value), V8_PROPERTY_ATTRIBUTE_NONE);
}

CefRefPtr<CefV8Value> adapterObject(const NetworkInterfaceInfo& info) {
  CefRefPtr<CefV8Value> adapter = CefV8Value::CreateObject();
  std::string mac = info.mac;
  mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
  setString(adapter, "mac", mac);
  if (!info.inet.empty())
    setString(adapter, "inet", info.inet);
  if (!info.inet6.empty())
    setString(adapter, "inet6", info.inet6);
  setUInt(adapter, "status", info.status);
  if (info.rssi != 0)
    adapter->SetValue("rssi", CefV8Value::CreateInt(info.rssi), V8_PROPERTY_ATTRIBUTE_NONE);
  if (std::any_of(info.ssid.begin(), info.ssid.end(), [](char c) { return c != '\0'; }))
    setString(adapter, "ssid", info.ssid);
  return adapter;
}

}  // namespace

StatsRenderer::StatsRenderer() : collector_(std::make_unique<StatisticsCollector>()) {}

void StatsRenderer::bindStats(CefRefPtr<StatsRenderer> handler, CefRefPtr<CefV8Value> stats) {
  for (const char* name : {kGetCPU, kGetMemory, kGetNetworkInterfaces, kGetStorage, kGetNetwork})
    stats->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool StatsRenderer::Execute(const CefString& name,
                            CefRefPtr<CefV8Value> object,
                            const CefV8ValueList& arguments,
                            CefRefPtr<CefV8Value>& retval,
                            CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (name == kGetCPU) {
    CpuStats cpu = collector_->getCPUStats();
    retval = CefV8Value::CreateObject();
    setUInt(retval, "used", cpu.used);
    setUInt(retval, "app", cpu.app);
    return true;
  }
  if (name == kGetMemory) {
    MemoryStats memory = collector_->getMemoryStats();
    retval = CefV8Value::CreateObject();
    setUInt(retval, "used", memory.used);
    setUInt(retval, "free", memory.free);
    return true;
  }
  if (name == kGetStorage) {
    StorageStats storage = collector_->getStorageStats();
    retval = CefV8Value::CreateObject();
    setUInt(retval, "used", storage.used);
    setUInt(retval, "total", storage.total);
    setString(retval, "kind", storage.kind);
    setString(retval, "path", storage.path);
    return true;
  }
  if (name == kGetNetwork) {
    NetworkStats network = collector_->getNetworkStats();
    retval = CefV8Value::CreateObject();
    setUInt(retval, "in", network.in);
    setUInt(retval, "out", network.out);
    return true;
  }
  if (name == kGetNetworkInterfaces && arguments.empty()) {
    retval = CefV8Value::CreateObject();
    for (const auto& [key, info] : collector_->getNetworkInterfaces())
      retval->SetValue(key, adapterObject(info), V8_PROPERTY_ATTRIBUTE_NONE);
    return true;
  }
  return false;
}
