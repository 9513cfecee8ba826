// Values from the page are read the way the engine's typed getters read them: a
// property of another type reads as 0 or the empty text.
#include "player/renderer/local_web_api_renderer.h"

#include "common/logger.h"
#include "engine/thread_check.h"
#include "platform/signal_stack.h"

namespace {

constexpr char kStart[] = "startLocalWebApi";
constexpr char kStop[] = "stopLocalWebApi";

int32_t intOf(CefRefPtr<CefV8Value> value) {
  return value && value->IsInt() ? value->GetIntValue() : 0;
}

uint32_t uintOf(CefRefPtr<CefV8Value> value) {
  if (value && value->IsUInt())
    return value->GetUIntValue();
  if (value && value->IsInt())
    return static_cast<uint32_t>(value->GetIntValue());
  return 0;
}

std::string stringOf(CefRefPtr<CefV8Value> value) {
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

HttpResponse serverError() {
  return HttpResponse(500, "text/plain", "SERVER ERROR");
}

}  // namespace

LocalWebApiRenderer::LocalWebApiRenderer(CefRefPtr<CefV8Context> context) : context_(context) {}

LocalWebApiRenderer::~LocalWebApiRenderer() {
  stopLocalWebApi();
}

void LocalWebApiRenderer::bindNet(CefRefPtr<LocalWebApiRenderer> handler,
                                  CefRefPtr<CefV8Value> net) {
  for (const char* name : {kStart, kStop})
    net->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool LocalWebApiRenderer::Execute(const CefString& name,
                                  CefRefPtr<CefV8Value> object,
                                  const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval,
                                  CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (name == kStart) {
    if (arguments.size() != 3) {
      exception = "startLocalWebApi requires (host: string, port: number, handler: function)";
      return true;
    }
    handler_ = arguments[2];
    startLocalWebApi(stringOf(arguments[0]), uintOf(arguments[1]));
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  if (name == kStop) {
    stopLocalWebApi();
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  return false;
}

void LocalWebApiRenderer::startLocalWebApi(const CefString& host, uint32_t port) {
  LOG(INFO) << "[LocalWebApiRenderer] startLocalWebApi";
  const std::string& hostText = host.ToString();
  if (listenThread_ && port == port_ && hostText == host_)
    return;
  stopLocalWebApi();
  LOG(INFO) << "[LocalWebApiRenderer] startLocalWebApi " << hostText << " " << port
            << " tid: " << Logger::threadIdText();
  server_ = std::make_shared<HttpServer>();
  CefRefPtr<LocalWebApiRenderer> self(this);
  server_->setHandler([self](const HttpRequest& request) { return self->onRequest(request); });
  port_ = port;
  host_ = hostText;
  LOG(WARNING) << "[LocalWebApiRenderer] start listening thread";
  try {
    listenThread_ =
        std::make_unique<std::thread>(platform::startThread([server = server_, hostText, port] {
          server->startListening(hostText, static_cast<int>(port));
        }));
  } catch (const std::system_error& e) {
    LOG(ERROR) << "[LocalWebApiRenderer] could not start listening thread:" << e.what();
    server_->setHandler(nullptr);
    host_.clear();
    port_ = 0;
  }
}

void LocalWebApiRenderer::stopLocalWebApi() {
  LOG(INFO) << "stopLocalWebApi";
  if (server_)
    server_->shutdown();
  if (listenThread_) {
    if (listenThread_->joinable())
      listenThread_->join();
    listenThread_.reset();
  }
  if (server_)
    server_->setHandler(nullptr);
  host_.clear();
  port_ = 0;
}

HttpResponse LocalWebApiRenderer::onRequest(const HttpRequest& request) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[LocalWebApiRenderer] got request" << request.path << Logger::threadIdText();
  // Held here: the page's function may start or stop the API, which replaces or drops
  // handler_, while it runs.
  const CefRefPtr<CefV8Context> context = context_;
  const CefRefPtr<CefV8Value> handler = handler_;
  if (!context || !context->IsValid()) {
    LOG(WARNING) << "[LocalWebApiRenderer] context is null or invalid, returning 503";
    return HttpResponse(503, "text/plain", "SERVICE UNAVAILABLE");
  }
  context->Enter();
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  object->SetValue("method", CefV8Value::CreateString(request.method), V8_PROPERTY_ATTRIBUTE_NONE);
  object->SetValue("path", CefV8Value::CreateString(request.path), V8_PROPERTY_ATTRIBUTE_NONE);
  object->SetValue("query", CefV8Value::CreateString(request.query), V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> result =
      handler ? handler->ExecuteFunctionWithContext(context, nullptr, {object}) : nullptr;
  if (!result) {
    LOG(WARNING) << "[LocalWebApiRenderer] callback failed for " << request.path;
    context->Exit();
    return serverError();
  }
  if (!result->IsObject()) {
    LOG(WARNING) << "[LocalWebApiRenderer] handler returned a non-object response for "
                 << request.path;
    context->Exit();
    return serverError();
  }
  const int32_t status = intOf(result->GetValue("statusCode"));
  const std::string mime = stringOf(result->GetValue("mime"));
  const std::string body = stringOf(result->GetValue("body"));
  context->Exit();
  LOG(INFO) << "[LocalWebApiRenderer] " << request.path << " -> " << status << " (" << mime << ", "
            << body.size() << " bytes)";
  if (status < 100 || status > 599) {
    LOG(WARNING) << "[LocalWebApiRenderer] handler returned invalid status code " << status
                 << " for " << request.path << ", coercing to 500";
    return serverError();
  }
  return HttpResponse(static_cast<uint32_t>(status), mime, body);
}

void LocalWebApiRenderer::onContextReleased() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[LocalWebApiRenderer] onContextReleased";
  stopLocalWebApi();
  context_ = nullptr;
  handler_ = nullptr;
}
