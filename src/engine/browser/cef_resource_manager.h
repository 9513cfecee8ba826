// CefResourceManager: answers resource requests of a client from an ordered chain of
// providers. A client forwards its OnBeforeResourceLoad and GetResourceHandler to the
// manager; the manager offers the request to each provider in ascending order (equal
// orders in the order added) until one continues it with a handler or stops it.
// Threads: providers, OnBeforeResourceLoad and GetResourceHandler run on TID_IO;
// AddProvider/RemoveProviders and Request::Continue/Stop may be called on any thread
// and move to TID_IO. The manager is deleted on TID_IO when its last reference goes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

class CefResourceManager : public virtual CefBaseRefCounted {
 public:
  class Provider;

  // One request travelling down the provider chain. Handed to Provider::OnRequest; the
  // provider keeps it as long as it needs and answers through Continue or Stop.
  class Request : public virtual CefBaseRefCounted {
   public:
    // The request URL without query and fragment.
    const std::string& url() const { return url_; }
    // The engine's request (headers, method, full URL).
    CefRefPtr<CefRequest> request() const { return request_; }

    // With a handler: the request is answered by it and no further provider is asked.
    // With null: the next provider is asked (no handler when none is left). Any thread;
    // only the first Continue or Stop counts.
    void Continue(CefRefPtr<CefResourceHandler> handler);
    // Ends the chain without a handler. Any thread; only the first call counts.
    void Stop();

   private:
    friend class CefResourceManager;
    struct Entry;

    Request(CefResourceManager* manager,
            CefRefPtr<CefRequest> request,
            CefRefPtr<CefCallback> callback,
            std::vector<std::shared_ptr<Entry>> chain);

    // State below is touched on TID_IO only.
    CefResourceManager* manager_;
    const CefRefPtr<CefRequest> request_;
    const std::string url_;
    CefRefPtr<CefCallback> callback_;
    std::vector<std::shared_ptr<Entry>> chain_;
    size_t position_ = 0;
    bool inProvider_ = false;
    bool nextRequested_ = false;
    bool answered_ = false;
    bool synchronous_ = false;

    IMPLEMENT_REFCOUNTING(Request);
  };

  // A link of the chain. Owned by the manager from AddProvider until it is removed or
  // the manager goes; deleted on TID_IO.
  class Provider {
   public:
    virtual ~Provider() = default;
    // On TID_IO. Return false to pass the request to the next provider; true when this
    // provider answers it, now or later, through Request::Continue or Request::Stop.
    virtual bool OnRequest(CefRefPtr<Request> request) = 0;
    // On TID_IO: a request this provider holds unanswered was dropped (the provider is
    // being removed or the manager goes). Continue and Stop on it do nothing any more.
    virtual void OnRequestCanceled(CefRefPtr<Request> /*request*/) {}
  };

  CefResourceManager() = default;
  CefResourceManager(const CefResourceManager&) = delete;
  CefResourceManager& operator=(const CefResourceManager&) = delete;

  // Adds `provider` (the manager owns it) with `order`; `identifier` names it for
  // RemoveProviders and may be empty. Any thread; moves to TID_IO.
  void AddProvider(Provider* provider, int order, const std::string& identifier);
  // Removes every provider named `identifier`; the requests they hold are cancelled
  // for them and go on to the next provider. Any thread; moves to TID_IO.
  void RemoveProviders(const std::string& identifier);
  // Removes every provider, as RemoveProviders does. Any thread; moves to TID_IO.
  void RemoveAllProviders();

  // On TID_IO, from the client's request handler. Runs the chain for `request`:
  // RV_CONTINUE when it was answered during this call, RV_CONTINUE_ASYNC when a
  // provider answers later (then `callback` is continued once it has, or cancelled
  // when the manager goes first), RV_CANCEL when called off TID_IO.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback);

  // On TID_IO, after OnBeforeResourceLoad has gone on: the handler that a provider
  // gave for `request` (handed over once), or null when none did.
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request);

  // Counting with deletion on TID_IO.
  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;
  bool HasAtLeastOneRef() const override;

 private:
  ~CefResourceManager() override;

  void addProviderOnIo(std::unique_ptr<Provider> provider, int order, std::string identifier);
  void removeProvidersOnIo(const std::string* identifier);
  void continueRequest(CefRefPtr<Request> request,
                       CefRefPtr<CefResourceHandler> handler,
                       bool stop);
  // Offers the request to the providers from its position on.
  void runChain(CefRefPtr<Request> request);
  void answer(CefRefPtr<Request> request, CefRefPtr<CefResourceHandler> handler);

  CefRefCount refCount_;
  // Touched on TID_IO only.
  std::vector<std::shared_ptr<Request::Entry>> providers_;
  std::vector<CefRefPtr<Request>> pending_;
  std::map<CefRequest*, std::pair<CefRefPtr<CefRequest>, CefRefPtr<CefResourceHandler>>> handlers_;
};
