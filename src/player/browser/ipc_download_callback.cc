#include "player/browser/ipc_download_callback.h"

#include "common/logger.h"
#include "engine/cef_frame.h"
#include "engine/cef_process_message.h"
#include "engine/cef_task.h"
#include "player/browser/download_registry.h"
#include "player/renderer/message_names.h"

IpcDownloadCallback::IpcDownloadCallback(int id,
                                         CefRefPtr<CefBrowser> browser,
                                         int64_t originFrameId,
                                         int contextTag)
    : id_(id),
      browser_(std::move(browser)),
      originFrameId_(originFrameId),
      contextTag_(contextTag) {}

IpcDownloadCallback::~IpcDownloadCallback() = default;

CefRefPtr<CefFrame> IpcDownloadCallback::originFrame() {
  if (!browser_)
    return nullptr;
  return originFrameId_ < 0 ? browser_->GetMainFrame() : browser_->GetFrame(originFrameId_);
}

void IpcDownloadCallback::send(CefRefPtr<CefFrame> frame,
                               const char* name,
                               const std::string& json) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  arguments->SetInt(0, id_);
  arguments->SetString(1, json);
  arguments->SetInt(2, contextTag_);
  frame->SendProcessMessage(PID_RENDERER, message);
}

void IpcDownloadCallback::Success(const std::string& json) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<IpcDownloadCallback> self(this);
    if (!CefPostTask(TID_UI, [self, json] { self->Success(json); }))
      LOG(ERROR) << "[IpcDownloadCallback] failed to post Success to UI thread";
    return;
  }
  CefRefPtr<CefFrame> frame = originFrame();
  if (frame) {
    LOG(INFO) << "[IpcDownloadCallback] Success id=" << id_
              << " frame=" << static_cast<const void*>(frame.get())
              << " frame_id=" << frame->GetIdentifier() << " url=" << frame->GetURL();
    send(frame, messages::kDownloadProgress, json);
    return;
  }
  LOG(INFO) << "[IpcDownloadCallback] Success origin frame gone, aborting download id=" << id_
            << " origin_frame_id=" << originFrameId_;
  DownloadRegistry::instance().abortForCallback(this);
}

void IpcDownloadCallback::Failure(int code, const std::string& json) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<IpcDownloadCallback> self(this);
    if (!CefPostTask(TID_UI, [self, code, json] { self->Failure(code, json); }))
      LOG(ERROR) << "[IpcDownloadCallback] failed to post Failure to UI thread";
    return;
  }
  CefRefPtr<CefFrame> frame = originFrame();
  if (frame) {
    LOG(INFO) << "[IpcDownloadCallback] Failure id=" << id_
              << " frame=" << static_cast<const void*>(frame.get())
              << " frame_id=" << frame->GetIdentifier() << " url=" << frame->GetURL();
    send(frame, messages::kDownloadComplete, json);
    return;
  }
  LOG(INFO) << "[IpcDownloadCallback] Failure origin frame gone, dropping completion id=" << id_
            << " origin_frame_id=" << originFrameId_;
}
