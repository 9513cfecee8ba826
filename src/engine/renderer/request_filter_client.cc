// The request filter's web-process end: one question line, one answer line.
#include "engine/renderer/request_filter_client.h"

#include <gio/gunixsocketaddress.h>

#include "engine/engine_log.h"

namespace engine {

namespace {

// How long a page's request waits for the browser process's answer.
constexpr guint kAnswerTimeoutSeconds = 15;

std::string clean(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  }
  return out;
}

}  // namespace

RequestFilterClient::RequestFilterClient(std::string address) : address_(std::move(address)) {}

RequestFilterClient::~RequestFilterClient() {
  if (socket_) {
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
  }
}

bool RequestFilterClient::connect() {
  if (socket_)
    return true;
  if (address_.empty() || address_ == "-")
    return false;
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  g_autoptr(GSocketAddress) address =
      g_unix_socket_address_new_with_type(address_.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  if (!socket || !g_socket_connect(socket, address, nullptr, &error)) {
    ENGINE_LOG(ERROR) << "[RequestFilterClient] cannot reach the filter: "
                      << (error ? error->message : "");
    g_clear_error(&error);
    g_clear_object(&socket);
    return false;
  }
  g_socket_set_timeout(socket, kAnswerTimeoutSeconds);
  socket_ = socket;
  return true;
}

bool RequestFilterClient::allow(int browserId,
                                const std::string& method,
                                const std::string& url,
                                std::string& userAgent) {
  if (!connect())
    return false;
  const std::string question = std::to_string(browserId) + "\t" + clean(method) + "\t" +
                               clean(url) + "\t" + clean(userAgent) + "\n";
  const char* data = question.data();
  size_t left = question.size();
  while (left > 0) {
    gssize sent = g_socket_send(socket_, data, left, nullptr, nullptr);
    if (sent <= 0) {
      g_socket_close(socket_, nullptr);
      g_clear_object(&socket_);
      return false;
    }
    data += sent;
    left -= static_cast<size_t>(sent);
  }
  size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    char chunk[1024];
    gssize got = g_socket_receive(socket_, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) {
      ENGINE_LOG(ERROR) << "[RequestFilterClient] no answer for " << url;
      g_socket_close(socket_, nullptr);
      g_clear_object(&socket_);
      buffer_.clear();
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  const std::string answer = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  if (answer.rfind("C\t", 0) != 0)
    return false;
  userAgent = answer.substr(2);
  return true;
}

}  // namespace engine
