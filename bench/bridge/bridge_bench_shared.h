// Names that the player bridge benchmark's browser side and web-process module share.
#pragma once

namespace bridge_bench {

inline constexpr char kAsk[] = "benchAsk";        // web process to browser: [request id]
inline constexpr char kAnswer[] = "benchAnswer";  // browser to web process: [request id]
inline constexpr char kReport[] = "benchReport";  // web process to browser: [JSON text]

}  // namespace bridge_bench
