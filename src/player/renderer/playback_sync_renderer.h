// cef.net.startPlaybackSync / stopPlaybackSync / sendPlaybackSync: keeps playback of
// several players in step. A leader sends each message as one UDP broadcast datagram
// and on the local publish/subscribe channel "sync" + port; a follower receives both and
// hands every message to the page's function.
//
// Threads: script calls, message delivery and context release run on the renderer
// thread. A follower has two reader threads (UDP, pub/sub) that only post tasks; the
// socket and the pub/sub are replaced or destroyed only after both have been joined.
// The readers never hold a reference to the object (its last one could otherwise go
// on a reader, whose destructor would then join that very thread): their tasks find
// the object through a shared link that the destructor cuts, and take their reference
// on the renderer thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/message_pub_sub.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "platform/socket.h"

class PlaybackSyncRenderer : public CefV8Handler {
 public:
  // Bytes of one received datagram; a longer one is dropped.
  static constexpr size_t kReceiveBufferSize = 200;

  explicit PlaybackSyncRenderer(CefRefPtr<CefV8Context> context);
  ~PlaybackSyncRenderer() override;

  // Sets startPlaybackSync, stopPlaybackSync and sendPlaybackSync on `net`.
  static void bindNet(CefRefPtr<PlaybackSyncRenderer> handler, CefRefPtr<CefV8Value> net);

  // CefV8Handler methods:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Starts or re-targets the sync: (role, port, handler).
  void startSyncServer(const CefV8ValueList& arguments);
  // Returns to idle; handler and context stay.
  void stopSyncServer();
  // Sends the first argument on both channels.
  void sendSyncMessage(const CefV8ValueList& arguments);
  // The page context went away: idle, and context and handler dropped.
  void onContextReleased();

  // Reader thread bodies.
  static void listeningLoop(PlaybackSyncRenderer* self);
  static void pubsubReadLoop(PlaybackSyncRenderer* self);
  // Renderer thread: calls the page's function with one received message.
  static void handleMessage(CefRefPtr<PlaybackSyncRenderer> self,
                            const std::shared_ptr<const std::string>& message);

 private:
  // The way from a reader's task back to the object; cut by the destructor.
  struct Link {
    std::mutex mutex;
    PlaybackSyncRenderer* owner = nullptr;
  };

  // Reader threads: posts one received message; false when the post failed.
  bool post(std::shared_ptr<const std::string> message);

  // Ends both readers (joined before the socket and the pub/sub go), logging
  // `listenStopLine` when the UDP reader was running.
  void tearDown(const char* listenStopLine);

  std::string role_;
  uint32_t port_ = 0;
  platform::Socket socket_;
  std::unique_ptr<platform::WakeEvent> wake_;  // ends the UDP reader's wait
  std::unique_ptr<std::thread> listenThread_;
  std::unique_ptr<std::thread> pubsubThread_;
  std::unique_ptr<MessagePubSub> pubsub_;
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> handler_;
  const std::shared_ptr<Link> link_;

  IMPLEMENT_REFCOUNTING(PlaybackSyncRenderer);
};
