// PlaybackSyncRenderer's lifetime against its reader threads, in this process with a
// thread of its own bound as the renderer thread: the object may go while a follower's
// readers are busy posting received datagrams, also after the renderer thread has
// stopped, and its destructor then runs on the thread that let it go.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/logger.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/thread_registry.h"
#include "player/renderer/playback_sync_renderer.h"
#include "support/renderer_thread.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kPort = 47190;

using velkor::test::RendererThread;

// True once a log line containing `needle` follows the line containing `marker` (or the
// marker has left the log's history, so many lines came since).
bool loggedAfter(const std::string& marker, const std::string& needle) {
  auto log = Logger::snapshot();
  bool afterMarker = true;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->text.find(marker) != std::string::npos)
      return !afterMarker;
    if (it->text.find(needle) != std::string::npos)
      afterMarker = false;
  }
  return true;
}

bool waitLogged(const std::string& marker, const std::string& needle) {
  for (int i = 0; i < 1000; ++i) {
    if (loggedAfter(marker, needle))
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PlaybackSyncLifetimeTest, FollowerGoesWhileItsReadersPost) {
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string marker = "lifetime round " + std::to_string(round);
    LOG(INFO) << marker;
    auto renderer = std::make_unique<RendererThread>();
    CefRefPtr<PlaybackSyncRenderer> sync = new PlaybackSyncRenderer(nullptr);
    sync->startSyncServer({CefV8Value::CreateString("follower"), CefV8Value::CreateUInt(kPort),
                           CefV8Value::CreateUndefined()});
    ASSERT_TRUE(waitLogged(marker, "[PlaybackSyncRenderer] entering listening loop"));

    std::atomic<bool> sending{true}, fast{false};
    std::thread flood([&] {
      while (sending) {
        sendto(sender, "m", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (!fast)
          std::this_thread::sleep_for(1ms);
      }
    });
    // Messages reach the renderer thread (the object has no page context there).
    EXPECT_TRUE(waitLogged(marker, "[PlaybackSyncRenderer] handleMessage: context is null"));
    // The renderer thread ends; the readers' posts now fail.
    renderer.reset();
    fast = true;
    EXPECT_TRUE(waitLogged(marker, "failed to post UDP message to renderer thread"));
    // The last reference goes here, while the UDP reader keeps posting.
    sync = nullptr;
    sending = false;
    flood.join();
  }
  close(sender);
}

size_t countAfter(const std::string& marker, const std::string& needle) {
  auto log = Logger::snapshot();
  size_t count = 0;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->text.find(marker) != std::string::npos)
      return count;
    if (it->text.find(needle) != std::string::npos)
      ++count;
  }
  return count;
}

// A follower re-targeted at once, before its UDP reader has bound: that reader still
// binds the port it was started for. The new port is held by another socket here, so
// exactly one bind fails per round (the new reader's).
TEST(PlaybackSyncLifetimeTest, RetargetedFollowerReaderBindsItsOwnPort) {
  constexpr uint16_t kHeld = kPort + 1;
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kHeld);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  RendererThread renderer;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string marker = "retarget round " + std::to_string(round);
    LOG(INFO) << marker;
    CefRefPtr<PlaybackSyncRenderer> sync = new PlaybackSyncRenderer(nullptr);
    sync->startSyncServer({CefV8Value::CreateString("follower"), CefV8Value::CreateUInt(kPort),
                           CefV8Value::CreateUndefined()});
    sync->startSyncServer({CefV8Value::CreateString("follower"), CefV8Value::CreateUInt(kHeld),
                           CefV8Value::CreateUndefined()});
    ASSERT_TRUE(waitLogged(marker, "[PlaybackSyncManager] bind failed"));
    sync->stopSyncServer();
    ASSERT_EQ(countAfter(marker, "[PlaybackSyncManager] bind failed"), 1u);
    ASSERT_EQ(countAfter(marker, "[PlaybackSyncRenderer] listening thread exit"), 1u);
  }
  close(holder);
}

}  // namespace
