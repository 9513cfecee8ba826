// CefResourceManager on the engine's real IO thread: provider order, Continue and Stop,
// answers given later from other threads, provider removal, and the manager's end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine/browser/cef_resource_manager.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_task.h"
#include "engine/thread_registry.h"

namespace {

// Runs `work` on TID_IO and waits for it.
template <typename F>
auto onIo(F work) -> decltype(work()) {
  // A packaged_task can only be moved, so it goes behind a shared_ptr to give a lambda that can be
  // copied. The future is taken before the move and stays tied to the task. An exception thrown by
  // `work` comes out of get() on the calling thread. Must not be called on TID_IO itself, which
  // would then wait for a task that only it can run.
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  auto shared = std::make_shared<decltype(task)>(std::move(task));
  EXPECT_TRUE(CefPostTask(TID_IO, [shared] { (*shared)(); }));
  return result.get();
}

// Waits until every task posted to TID_IO so far has run.
void drainIo() {
  // A barrier after AddProvider and RemoveProviders, and after the last release of the manager, so
  // that the checks that follow see their effects on TID_IO.
  onIo([] { return 0; });
}

// Shared by a test and its providers through a shared_ptr, because a provider still writes a line
// from its destructor, which may run after the manager is gone. The mutex is needed as lines are
// added on TID_IO and read on the test's thread.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can compare it while others still add lines.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The body doubles as a mark of origin: providers pass their own name, so reading the body tells
// which one answered. The reader copies the bytes, so `text` need not outlive the call.
CefRefPtr<CefResourceHandler> textHandler(const std::string& text) {
  return new CefStreamResourceHandler("text/plain",
                                      CefStreamReader::CreateForData(text.data(), text.size()));
}

// What a provider does with a request.
enum class Act { Decline, Answer, ContinueNull, Stop, Hold, AnswerLater };

// Plays one fixed Act for every request and logs each call before acting, which makes the log the
// order in which the manager asked, cancelled and deleted its providers.
class TestProvider : public CefResourceManager::Provider {
 public:
  TestProvider(std::string name,
               Act act,
               std::shared_ptr<Log> log,
               std::shared_ptr<CefRefPtr<CefResourceManager::Request>> held = nullptr)
      : name_(std::move(name)), act_(act), log_(std::move(log)), held_(std::move(held)) {}
  // Records the thread as well as the moment, so a test can tell that deletion happened on TID_IO
  // and after the cancel call.
  ~TestProvider() override {
    log_->add(name_ + " deleted" + (CefCurrentlyOn(TID_IO) ? " on io" : " elsewhere"));
  }

  // True means the provider has taken the request and answers it now or later; false passes it on
  // to the next provider.
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    log_->add(name_ + " " + request->url());
    handler_ = textHandler(name_);
    switch (act_) {
      case Act::Decline:
        return false;
      case Act::Answer:
        // Answers before OnRequest returns, the case in which OnBeforeResourceLoad can give
        // RV_CONTINUE at once and the callback stays unused.
        request->Continue(handler_);
        return true;
      case Act::ContinueNull:
        request->Continue(nullptr);
        return true;
      case Act::Stop:
        request->Stop();
        return true;
      // Leaves the request unanswered in the slot shared with the test, which can inspect it or
      // answer late. This act needs a non-null `held` in the constructor.
      case Act::Hold:
        *held_ = request;
        return true;
      case Act::AnswerLater: {
        // A local reference, so the thread below never touches the provider, which may be deleted
        // before it wakes.
        CefRefPtr<CefResourceHandler> handler = handler_;
        // The captured references keep request and handler alive in the detached thread. The 10 ms
        // pause lets OnRequest return first, so the answer comes as a late one.
        std::thread([request, handler] {
          g_usleep(10 * 1000);
          request->Continue(handler);
        }).detach();
        return true;
      }
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return false;
  }
  // Only logs: the provider need not answer a cancelled request, as the manager itself moves it on
  // or cancels it.
  void OnRequestCanceled(CefRefPtr<CefResourceManager::Request> request) override {
    log_->add(name_ + " canceled " + request->url());
  }

  CefRefPtr<CefResourceHandler> handler_;

 private:
  std::string name_;
  Act act_;
  std::shared_ptr<Log> log_;
  std::shared_ptr<CefRefPtr<CefResourceManager::Request>> held_;
};

class TestCallback : public CefCallback {
 public:
  void Continue() override { state = 1; }
  void Cancel() override { state = 2; }
  // 0 until called, then 1 for Continue or 2 for Cancel. Atomic because the test's thread polls it
  // while another thread may set it.
  std::atomic<int> state{0};
  IMPLEMENT_REFCOUNTING(TestCallback);
};

struct Outcome {
  // Starts at a value that no test expects, so an outcome left unset fails the comparison.
  cef_return_value_t value = RV_CANCEL;
  CefRefPtr<CefResourceHandler> handler;
};

class ResourceManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine::startIoThread(); }

  void SetUp() override {
    // Each test gets its own manager and log, while the IO thread is started once for the suite.
    manager_ = new CefResourceManager();
    log_ = std::make_shared<Log>();
  }

  // OnBeforeResourceLoad for `url` on TID_IO; when it answers at once, the handler too.
  Outcome load(const std::string& url, CefRefPtr<TestCallback> callback) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    // Kept because a late handler is looked up with the same request object, through
    // handlerFor(request_).
    request_ = request;
    // Capturing locals by reference works here because onIo does not return before the lambda has
    // run.
    return onIo([&] {
      Outcome outcome;
      outcome.value = manager_->OnBeforeResourceLoad(nullptr, nullptr, request, callback);
      // With RV_CONTINUE_ASYNC the handler stays null here; the test fetches it after the callback
      // has been continued.
      if (outcome.value == RV_CONTINUE)
        outcome.handler = manager_->GetResourceHandler(nullptr, nullptr, request);
      return outcome;
    });
  }
  CefRefPtr<CefResourceHandler> handlerFor(CefRefPtr<CefRequest> request) {
    return onIo([&] { return manager_->GetResourceHandler(nullptr, nullptr, request); });
  }
  // Reads the whole body of a stream handler.
  static std::string body(CefRefPtr<CefResourceHandler> handler) {
    // Gives a readable mismatch instead of a null dereference when no handler came.
    if (!handler)
      return "(none)";
    char buffer[64];
    int got = 0;
    std::string text;
    // Read returns false at the end of the stream. This uses the handler up: its position is not
    // put back to the start.
    while (handler->Read(buffer, sizeof buffer, got, nullptr))
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  CefRefPtr<CefResourceManager> manager_;
  std::shared_ptr<Log> log_;
  CefRefPtr<CefRequest> request_;
};

// Providers are added as 1, -1, 0, 5, 0, 6 and must be asked as -1, 0, 0, 1, 5. The one at 6 is
// missing from the log because the one at 5 answers. The logged URL has lost "?v=3#top", so url()
// gives the address without query and fragment.
TEST_F(ResourceManagerTest, OffersRequestsInAscendingOrderAndEqualOrdersAsAdded) {
  manager_->AddProvider(new TestProvider("one", Act::Decline, log_), 1, "");
  manager_->AddProvider(new TestProvider("minus", Act::Decline, log_), -1, "");
  manager_->AddProvider(new TestProvider("zero-a", Act::Decline, log_), 0, "");
  manager_->AddProvider(new TestProvider("five", Act::Answer, log_), 5, "");
  manager_->AddProvider(new TestProvider("zero-b", Act::Decline, log_), 0, "");
  manager_->AddProvider(new TestProvider("six", Act::Answer, log_), 6, "");
  drainIo();

  auto callback = CefRefPtr<TestCallback>(new TestCallback);
  Outcome outcome = load("https://player/js/app.js?v=3#top", callback);
  EXPECT_EQ(outcome.value, RV_CONTINUE);
  EXPECT_EQ(body(outcome.handler), "five");
  EXPECT_EQ(callback->state, 0);  // answered during the call: no callback
  EXPECT_EQ(log_->get(), (std::vector<std::string>{
                             "minus https://player/js/app.js", "zero-a https://player/js/app.js",
                             "zero-b https://player/js/app.js", "one https://player/js/app.js",
                             "five https://player/js/app.js"}));
  // The handler is handed over once.
  EXPECT_FALSE(handlerFor(request_));
}

// Continue(nullptr) acts like declining, so the provider at 1 is asked next; its Stop ends the
// search, and the one at 2 leaves no line in the log.
TEST_F(ResourceManagerTest, ContinueWithoutHandlerGoesOnAndStopEndsWithoutHandler) {
  manager_->AddProvider(new TestProvider("next", Act::ContinueNull, log_), 0, "");
  manager_->AddProvider(new TestProvider("stop", Act::Stop, log_), 1, "");
  manager_->AddProvider(new TestProvider("never", Act::Answer, log_), 2, "");
  drainIo();
  Outcome outcome = load("https://content/a.png", new TestCallback);
  EXPECT_EQ(outcome.value, RV_CONTINUE);
  EXPECT_FALSE(outcome.handler);
  EXPECT_EQ(log_->get(),
            (std::vector<std::string>{"next https://content/a.png", "stop https://content/a.png"}));
}

TEST_F(ResourceManagerTest, NoProviderLeavesTheRequestWithoutHandler) {
  manager_->AddProvider(new TestProvider("decline", Act::Decline, log_), 0, "");
  drainIo();
  Outcome outcome = load("https://content/x", new TestCallback);
  EXPECT_EQ(outcome.value, RV_CONTINUE);
  EXPECT_FALSE(outcome.handler);
}

// The asynchronous path: the load returns RV_CONTINUE_ASYNC, the detached thread answers, the
// callback is continued, and only then is the handler fetched.
TEST_F(ResourceManagerTest, AnswerFromAnotherThreadContinuesTheCallback) {
  manager_->AddProvider(new TestProvider("later", Act::AnswerLater, log_), 0, "");
  drainIo();
  CefRefPtr<TestCallback> callback(new TestCallback);
  Outcome outcome = load("https://player/late.html", callback);
  EXPECT_EQ(outcome.value, RV_CONTINUE_ASYNC);
  // Waits at most about one second (500 rounds of 2 ms) for an answer due after some 10 ms, and
  // stops as soon as the callback is called.
  for (int i = 0; i < 500 && callback->state == 0; ++i)
    g_usleep(2000);
  ASSERT_EQ(callback->state, 1);
  EXPECT_EQ(body(handlerFor(request_)), "later");
}

// Removal must cancel the held request first, then offer it to the next provider, and delete the
// removed one last. The slot still holds a reference to the request, which allows the late answer
// further down.
TEST_F(ResourceManagerTest, RemovingAProviderCancelsItsHeldRequestsForTheNextProvider) {
  auto held = std::make_shared<CefRefPtr<CefResourceManager::Request>>();
  manager_->AddProvider(new TestProvider("held", Act::Hold, log_, held), 0, "holder");
  manager_->AddProvider(new TestProvider("after", Act::Answer, log_), 1, "");
  drainIo();
  CefRefPtr<TestCallback> callback(new TestCallback);
  EXPECT_EQ(load("https://player/x?q", callback).value, RV_CONTINUE_ASYNC);
  ASSERT_TRUE(*held);
  // request() still has the full URL with "?q", whereas the log shows url() without it.
  EXPECT_EQ((*held)->request()->GetURL(), "https://player/x?q");

  manager_->RemoveProviders("holder");
  drainIo();
  EXPECT_EQ(callback->state, 1);
  EXPECT_EQ(log_->get(),
            (std::vector<std::string>{"held https://player/x", "held canceled https://player/x",
                                      "after https://player/x", "held deleted on io"}));
  // A late answer from the removed provider changes nothing.
  (*held)->Continue(textHandler("too late"));
  drainIo();
  // The load above was asynchronous and fetched no handler, so this is the first fetch, and it
  // must give the second provider's answer.
  EXPECT_EQ(body(handlerFor(request_)), "after");
}

// Unlike removal, the end of the manager leaves nobody to ask next, so the waiting callback gets
// Cancel (2) instead of Continue (1).
TEST_F(ResourceManagerTest, TheLastReleaseDeletesProvidersOnTheIoThreadAndCancelsWaitingRequests) {
  auto held = std::make_shared<CefRefPtr<CefResourceManager::Request>>();
  manager_->AddProvider(new TestProvider("held", Act::Hold, log_, held), 0, "");
  drainIo();
  CefRefPtr<TestCallback> callback(new TestCallback);
  EXPECT_EQ(load("https://player/wait", callback).value, RV_CONTINUE_ASYNC);
  manager_ = nullptr;  // the last reference, dropped on this (not the IO) thread
  drainIo();
  EXPECT_EQ(callback->state, 2);
  EXPECT_EQ(log_->get(),
            (std::vector<std::string>{"held https://player/wait",
                                      "held canceled https://player/wait", "held deleted on io"}));
  (*held)->Stop();  // the request outlives its manager harmlessly
  // Lets work that Stop may have posted to TID_IO run before the test ends.
  drainIo();
}

}  // namespace
