// The program-wide URLs: the internal origins, the player's start and settings pages,
// the engine pages the context menu opens, the sign-in path and the test runner page.
#pragma once

inline constexpr char kPlayerOrigin[] = "https://player/";
inline constexpr char kPlayerIndexUrl[] = "https://player/index.html";
inline constexpr char kPlayerSettingsUrl[] = "https://player/playersettings.html";
inline constexpr char kContentOrigin[] = "https://content/";
inline constexpr char kGpuInfoUrl[] = "chrome://gpu";
inline constexpr char kMediaInternalsUrl[] = "chrome://media-internals";
inline constexpr char kVersionInfoUrl[] = "chrome://version";
inline constexpr char kAuthStartPath[] = "/v4/auth/start";
inline constexpr char kTestRunnerUrl[] = "https://player/test/runner.html";
