// What the renderer application tests' browser side and their web-process module both
// know: the names of the test messages.
#pragma once

namespace renderer_app_test {

// Web process to browser.
inline constexpr char kReport[] = "bridgeTestReport";  // the page's values, converted
inline constexpr char kAsk[] = "bridgeTestAsk";        // [request id, text]
// Browser to web process.
inline constexpr char kAnswer[] = "bridgeTestAnswer";  // [request id, text or null]
inline constexpr char kRefuse[] = "bridgeTestRefuse";  // [request id, reason]

}  // namespace renderer_app_test
