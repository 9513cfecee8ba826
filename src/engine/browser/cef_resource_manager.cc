// CefResourceManager: the provider chain and the hand-over of handlers to the client.
// Every state change happens on TID_IO; calls from other threads are posted there.
#include "engine/browser/cef_resource_manager.h"

#include <algorithm>

#include "engine/cef_task.h"
#include "engine/engine_log.h"

struct CefResourceManager::Request::Entry {
  std::unique_ptr<Provider> provider;
  int order = 0;
  std::string identifier;
  bool removed = false;
  // Calls into the provider under way; a removed provider is deleted once it is 0.
  int busy = 0;
};

namespace {

std::string withoutQueryAndFragment(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

CefResourceManager::Request::Request(CefResourceManager* manager,
                                     CefRefPtr<CefRequest> request,
                                     CefRefPtr<CefCallback> callback,
                                     std::vector<std::shared_ptr<Entry>> chain)
    : manager_(manager),
      request_(request),
      url_(withoutQueryAndFragment(request->GetURL().ToString())),
      callback_(std::move(callback)),
      chain_(std::move(chain)) {}

void CefResourceManager::Request::Continue(CefRefPtr<CefResourceHandler> handler) {
  CefRefPtr<Request> self(this);
  if (!CefCurrentlyOn(TID_IO)) {
    CefPostTask(TID_IO, [self, handler] { self->Continue(handler); });
    return;
  }
  if (manager_)
    manager_->continueRequest(self, handler, false);
}

void CefResourceManager::Request::Stop() {
  CefRefPtr<Request> self(this);
  if (!CefCurrentlyOn(TID_IO)) {
    CefPostTask(TID_IO, [self] { self->Stop(); });
    return;
  }
  if (manager_)
    manager_->continueRequest(self, nullptr, true);
}

void CefResourceManager::AddRef() const {
  refCount_.AddRef();
}

bool CefResourceManager::Release() const {
  if (!refCount_.Release())
    return false;
  auto* self = const_cast<CefResourceManager*>(this);
  if (CefCurrentlyOn(TID_IO)) {
    delete self;
    return true;
  }
  // Providers expect to go on TID_IO; when that thread no longer runs, the dropped task
  // deletes the manager where it is dropped.
  auto holder = std::shared_ptr<CefResourceManager>(self, [](CefResourceManager* m) { delete m; });
  CefPostTask(TID_IO, [holder = std::move(holder)]() mutable { holder.reset(); });
  return true;
}

bool CefResourceManager::HasOneRef() const {
  return refCount_.HasOneRef();
}

bool CefResourceManager::HasAtLeastOneRef() const {
  return refCount_.HasAtLeastOneRef();
}

CefResourceManager::~CefResourceManager() {
  for (auto& request : std::vector<CefRefPtr<Request>>(pending_)) {
    auto& entry = request->chain_[request->position_];
    if (entry->provider)
      entry->provider->OnRequestCanceled(request);
    request->manager_ = nullptr;
    request->answered_ = true;
    if (auto callback = std::move(request->callback_))
      callback->Cancel();
  }
  pending_.clear();
  for (auto& entry : providers_)
    entry->provider.reset();
}

void CefResourceManager::AddProvider(Provider* provider, int order, const std::string& identifier) {
  if (!provider)
    return;
  std::unique_ptr<Provider> owned(provider);
  if (CefCurrentlyOn(TID_IO)) {
    addProviderOnIo(std::move(owned), order, identifier);
    return;
  }
  CefRefPtr<CefResourceManager> self(this);
  auto shared = std::make_shared<std::unique_ptr<Provider>>(std::move(owned));
  if (!CefPostTask(TID_IO, [self, shared, order, identifier] {
        self->addProviderOnIo(std::move(*shared), order, identifier);
      })) {
    ENGINE_LOG(ERROR) << "[CefResourceManager] cannot add a provider: the IO thread does not run";
  }
}

void CefResourceManager::addProviderOnIo(std::unique_ptr<Provider> provider,
                                         int order,
                                         std::string identifier) {
  auto entry = std::make_shared<Request::Entry>();
  entry->provider = std::move(provider);
  entry->order = order;
  entry->identifier = std::move(identifier);
  auto at = std::upper_bound(providers_.begin(), providers_.end(), order,
                             [](int o, const auto& e) { return o < e->order; });
  providers_.insert(at, std::move(entry));
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
  if (CefCurrentlyOn(TID_IO)) {
    removeProvidersOnIo(&identifier);
    return;
  }
  CefRefPtr<CefResourceManager> self(this);
  CefPostTask(TID_IO, [self, identifier] { self->removeProvidersOnIo(&identifier); });
}

void CefResourceManager::RemoveAllProviders() {
  if (CefCurrentlyOn(TID_IO)) {
    removeProvidersOnIo(nullptr);
    return;
  }
  CefRefPtr<CefResourceManager> self(this);
  CefPostTask(TID_IO, [self] { self->removeProvidersOnIo(nullptr); });
}

void CefResourceManager::removeProvidersOnIo(const std::string* identifier) {
  std::vector<std::shared_ptr<Request::Entry>> removed;
  std::erase_if(providers_, [&](const auto& entry) {
    if (identifier && entry->identifier != *identifier)
      return false;
    entry->removed = true;
    removed.push_back(entry);
    return true;
  });
  for (auto& entry : removed) {
    for (auto& request : std::vector<CefRefPtr<Request>>(pending_)) {
      if (request->answered_ || request->inProvider_ ||
          request->chain_[request->position_] != entry)
        continue;
      entry->provider->OnRequestCanceled(request);
      ++request->position_;
      runChain(request);
    }
    if (entry->busy == 0)
      entry->provider.reset();
  }
}

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/,
                                                            CefRefPtr<CefFrame> /*frame*/,
                                                            CefRefPtr<CefRequest> request,
                                                            CefRefPtr<CefCallback> callback) {
  if (!CefCurrentlyOn(TID_IO) || !request) {
    ENGINE_LOG(ERROR) << "[CefResourceManager] OnBeforeResourceLoad must run on the IO thread";
    return RV_CANCEL;
  }
  CefRefPtr<Request> state(new Request(this, request, callback, providers_));
  pending_.push_back(state);
  state->synchronous_ = true;
  runChain(state);
  state->synchronous_ = false;
  return state->answered_ ? RV_CONTINUE : RV_CONTINUE_ASYNC;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefRequest> request) {
  if (!CefCurrentlyOn(TID_IO))
    return nullptr;
  auto it = handlers_.find(request.get());
  if (it == handlers_.end())
    return nullptr;
  CefRefPtr<CefResourceHandler> handler = it->second.second;
  handlers_.erase(it);
  return handler;
}

void CefResourceManager::runChain(CefRefPtr<Request> request) {
  while (!request->answered_) {
    if (request->position_ >= request->chain_.size()) {
      answer(request, nullptr);
      return;
    }
    auto entry = request->chain_[request->position_];
    if (entry->removed || !entry->provider) {
      ++request->position_;
      continue;
    }
    request->inProvider_ = true;
    request->nextRequested_ = false;
    ++entry->busy;
    bool handled = entry->provider->OnRequest(request);
    --entry->busy;
    request->inProvider_ = false;
    if (entry->removed && entry->busy == 0)
      entry->provider.reset();
    if (request->answered_)
      return;
    if (handled && !request->nextRequested_ && !entry->removed)
      return;  // The provider answers later.
    ++request->position_;
  }
}

void CefResourceManager::continueRequest(CefRefPtr<Request> request,
                                         CefRefPtr<CefResourceHandler> handler,
                                         bool stop) {
  if (request->answered_)
    return;
  if (handler || stop) {
    answer(request, handler);
    return;
  }
  if (request->inProvider_) {
    request->nextRequested_ = true;
    return;
  }
  ++request->position_;
  runChain(request);
}

void CefResourceManager::answer(CefRefPtr<Request> request, CefRefPtr<CefResourceHandler> handler) {
  request->answered_ = true;
  request->manager_ = nullptr;
  std::erase(pending_, request);
  if (handler)
    handlers_[request->request_.get()] = {request->request_, handler};
  if (auto callback = std::move(request->callback_); callback && !request->synchronous_)
    callback->Continue();
}
