// The power-failure heartbeat: while the player runs, its stop record says
// "power-failure" unless a reason of more weight was stored, so a run ended by a power
// cut is recognisable at the next start. Part of the `Platform` functions (a namespace,
// reopened by the player's own platform services).
#pragma once

#include <cstdint>

#include "engine/cef_app.h"

namespace Platform {

// Milliseconds between heartbeats.
inline constexpr int64_t kPowerFailureIntervalMs = 10000;

// One heartbeat: logs it, records "power-failure" with the uptime (refused once any
// reason is stored) and posts itself, holding `app`, to the IO thread to run again in
// kPowerFailureIntervalMs. When that post fails it logs an error and the cycle ends.
// The browser application makes the first call on the UI thread when its context is
// ready; the later ones run on the IO thread until it stops.
void writePowerFailure(CefRefPtr<CefApp> app);

}  // namespace Platform
