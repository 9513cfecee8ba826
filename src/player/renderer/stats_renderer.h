// StatsRenderer: the handler behind cef.stats.getCPU, getMemory, getStorage, getNetwork
// and getNetworkInterfaces. Each call samples through its own StatisticsCollector and
// returns a plain object; numbers are unsigned 32-bit (the low 32 bits), rssi signed.
// getDiagnostics on the same object is served by PlatformRenderer.
//
// Threads: TID_RENDERER only; held by the functions it serves.
#pragma once

#include <memory>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_handler.h"
#include "player/services/statistics_collector.h"

class StatsRenderer : public CefV8Handler {
 public:
  // Creates the collector.
  StatsRenderer();

  // Sets "getCPU", "getMemory", "getNetworkInterfaces", "getStorage" and "getNetwork" on
  // `stats`, in this order, all served by `handler`.
  static void bindStats(CefRefPtr<StatsRenderer> handler, CefRefPtr<CefV8Value> stats);

  // CefV8Handler methods:
  // Serves the five names (getNetworkInterfaces only without arguments; the others
  // ignore theirs); false, so that the page gets undefined, for anything else. Never
  // sets `exception`.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  std::unique_ptr<StatisticsCollector> collector_;

  IMPLEMENT_REFCOUNTING(StatsRenderer);
};
