// CefURLRequest: the copy of the request, the state the client reads, and the hand-over
// of the job's events to the origin thread (one GLib idle source per event, dispatched
// in order at default priority), with the body queue bounded in bytes.
#include "engine/browser/net/cef_url_request.h"

#include <memory>
#include <utility>

#include "engine/browser/net/url_request_job.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace {

// The job waits once this many body bytes are queued for the client, and reads on when
// the client has brought the queue down to half of it.
constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// The gap between the two limits keeps the job from stopping and starting around every chunk: it
// stops at 8 MiB and resumes at 4 MiB.
constexpr size_t kResumeQueuedBytes = kMaxQueuedBytes / 2;

// One posted event. The closures capture a bare `this`, so the reference held here is what keeps
// the request alive until they have run.
struct OriginEvent {
  CefRefPtr<CefURLRequest> request;
  std::function<void()> run;
};

gboolean runOriginEvent(gpointer data) {
  auto* event = static_cast<OriginEvent*>(data);
  // Moved out so that the request and whatever the event holds go here, not in the
  // source's destroy notify.
  CefRefPtr<CefURLRequest> request = std::move(event->request);
  // Declared after `request`, so it is destroyed first, while the request its closure points to
  // still exists.
  std::function<void()> run = std::move(event->run);
  run();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes, so an event whose context ends before dispatch is freed as
// well.
void deleteOriginEvent(gpointer data) {
  delete static_cast<OriginEvent*>(data);
}

// Rebuilds the headers and body parts as new objects, so that later changes the caller makes to
// its request do not reach the transfer on the IO thread.
CefRefPtr<CefRequest> copyOf(CefRefPtr<CefRequest> request) {
  CefRefPtr<CefRequest> copy = CefRequest::Create();
  copy->SetURL(request->GetURL());
  copy->SetMethod(request->GetMethod());
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  copy->SetHeaderMap(headers);
  if (CefRefPtr<CefPostData> postData = request->GetPostData()) {
    CefRefPtr<CefPostData> body = CefPostData::Create();
    CefPostData::ElementVector elements;
    postData->GetElements(elements);
    for (const auto& element : elements) {
      CefRefPtr<CefPostDataElement> part = CefPostDataElement::Create();
      if (element->GetType() == PDE_TYPE_BYTES) {
        std::vector<unsigned char> bytes(element->GetBytesCount());
        // Shrinks to the number of bytes actually copied, which may be less than the announced
        // count.
        bytes.resize(element->GetBytes(bytes.size(), bytes.data()));
        part->SetToBytes(bytes.size(), bytes.data());
      }
      body->AddElement(part);
    }
    copy->SetPostData(body);
  }
  return copy;
}

}  // namespace

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext>) {
  if (!request || !client)
    return nullptr;
  CefRefPtr<CefURLRequest> urlRequest =
      new CefURLRequest(copyOf(request), client, g_main_context_ref_thread_default());
  // The job is set before the task is posted and before the caller gets the request, so Cancel()
  // and dataConsumed() find it without taking the lock.
  urlRequest->job_ = new engine::UrlRequestJob(urlRequest->request_, client);
  CefRefPtr<engine::UrlRequestJob> job = urlRequest->job_;
  if (!CefPostTask(TID_IO, [job, urlRequest] { job->start(urlRequest); })) {
    ENGINE_LOG(ERROR) << "[CefURLRequest] the IO thread is not running: " << request->GetURL();
    return nullptr;
  }
  return urlRequest;
}

CefURLRequest::CefURLRequest(CefRefPtr<CefRequest> request,
                             CefRefPtr<CefURLRequestClient> client,
                             GMainContext* origin)
    : request_(std::move(request)), client_(std::move(client)), origin_(origin) {}

CefURLRequest::~CefURLRequest() {
  g_main_context_unref(origin_);
}

CefRefPtr<CefRequest> CefURLRequest::GetRequest() {
  return request_;
}

CefRefPtr<CefURLRequestClient> CefURLRequest::GetClient() {
  return client_;
}

cef_urlrequest_status_t CefURLRequest::GetRequestStatus() {
  std::lock_guard lock(mutex_);
  return status_;
}

cef_errorcode_t CefURLRequest::GetRequestError() {
  std::lock_guard lock(mutex_);
  return error_;
}

CefRefPtr<CefResponse> CefURLRequest::GetResponse() {
  std::lock_guard lock(mutex_);
  return response_;
}

// The status changes before this returns; the completion is posted. The job may report an end of
// its own as well, and deliverComplete lets just the first one through.
void CefURLRequest::Cancel() {
  {
    std::lock_guard lock(mutex_);
    if (completed_ || canceled_)
      return;
    canceled_ = true;
    status_ = UR_CANCELED;
    error_ = ERR_ABORTED;
  }
  CefRefPtr<engine::UrlRequestJob> job = job_;
  CefPostTask(TID_IO, [job] { job->cancel(); });
  postToOrigin([this] { deliverComplete(UR_CANCELED, ERR_ABORTED); });
}

void CefURLRequest::setResponse(CefRefPtr<CefResponse> response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

// A chunk that crosses the limit is still queued; false tells the job to pause after it. With
// 8,380,000 bytes queued, a chunk of 16,384 makes 8,396,384, above the limit of 8,388,608, so the
// result is false.
bool CefURLRequest::queueData(GBytes* chunk, int64_t current, int64_t total) {
  const size_t size = g_bytes_get_size(chunk);
  bool room;
  {
    std::lock_guard lock(mutex_);
    if (canceled_)
      return false;  // the job's cancel is on its way
    queuedBytes_ += size;
    room = queuedBytes_ < kMaxQueuedBytes;
    // Set under the same lock as the count, so the origin thread cannot drain the queue in between
    // and miss that a resume is due.
    if (!room)
      jobWaiting_ = true;
  }
  std::shared_ptr<GBytes> bytes(g_bytes_ref(chunk), g_bytes_unref);
  postToOrigin([this, bytes, current, total] {
    bool deliver;
    {
      std::lock_guard lock(mutex_);
      // Checked at delivery, since Cancel() may have come after the chunk was queued. The lock is
      // released before the client is called, because the client may call Cancel() or a getter,
      // which take the same non-recursive mutex.
      deliver = !canceled_ && !completed_;
    }
    if (deliver) {
      gsize length = 0;
      const void* data = g_bytes_get_data(bytes.get(), &length);
      client_->OnDownloadData(this, data, length);
      std::lock_guard lock(mutex_);
      // The client may have canceled inside OnDownloadData; progress is then left out.
      deliver = !canceled_;
    }
    if (deliver)
      client_->OnDownloadProgress(this, current, total);
    // Runs for skipped chunks too, so that queuedBytes_ matches what is still posted.
    dataConsumed(g_bytes_get_size(bytes.get()));
  });
  return room;
}

void CefURLRequest::dataConsumed(size_t length) {
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    queuedBytes_ -= length;
    // Clearing the flag gives one resume for each pause, however many chunks follow below the
    // limit.
    if (jobWaiting_ && !canceled_ && queuedBytes_ <= kResumeQueuedBytes) {
      jobWaiting_ = false;
      resume = true;
    }
  }
  if (resume) {
    CefRefPtr<engine::UrlRequestJob> job = job_;
    CefPostTask(TID_IO, [job] { job->resume(); });
  }
}

void CefURLRequest::queueUploadProgress(int64_t current, int64_t total) {
  postToOrigin([this, current, total] {
    {
      std::lock_guard lock(mutex_);
      if (canceled_ || completed_)
        return;
    }
    client_->OnUploadProgress(this, current, total);
  });
}

void CefURLRequest::queueComplete(cef_urlrequest_status_t status, cef_errorcode_t error) {
  postToOrigin([this, status, error] { deliverComplete(status, error); });
}

// Both the job's end and Cancel() lead here, and completed_ makes the second arrival a no-op. If a
// success from the job arrives after Cancel(), canceled_ turns it into UR_CANCELED with
// ERR_ABORTED.
void CefURLRequest::deliverComplete(cef_urlrequest_status_t status, cef_errorcode_t error) {
  {
    std::lock_guard lock(mutex_);
    if (completed_)
      return;
    completed_ = true;
    if (canceled_) {
      status = UR_CANCELED;
      error = ERR_ABORTED;
    }
    status_ = status;
    error_ = error;
    if (!response_)
      response_ = CefResponse::Create();
  }
  // Called without the lock, since the client will typically read the status, error and response
  // here.
  client_->OnRequestComplete(this);
}

void CefURLRequest::postToOrigin(std::function<void()> run) {
  g_autoptr(GSource) source = g_idle_source_new();
  // Idle sources start at a lower priority, where other busy sources could hold them back. Equal
  // priority also keeps the events in the order they were attached.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_static_name(source, "CefURLRequest event");
  g_source_set_callback(source, runOriginEvent, new OriginEvent{this, std::move(run)},
                        deleteOriginEvent);
  g_source_attach(source, origin_);
}
