// The local web API of the real player: a test-mode page answers HTTP requests of this
// test program through cef.net.startLocalWebApi.
#include <gtest/gtest.h>

#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "support/net_test_support.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

using net_test::freePort;
using net_test::request;

TEST(PlayerNetApiTest, PageAnswersHttpRequests) {
  InstanceParameters::getInstance().set("instance", kInstance);
  Settings::setString("test-exit-code", "unset");
  const int port = freePort();
  PlayerProcess player({std::string("--instance=") + kInstance, "--test-mode",
                        "--test-url=https://player/test/netapi.html?port=" + std::to_string(port)});
  const std::string get = "GET /status?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string reply;
  for (int i = 0; i < 1200 && reply.empty(); ++i) {
    reply = request(port, get);
    if (reply.empty())
      std::this_thread::sleep_for(50ms);
  }
  const std::string body = R"({"method":"GET","path":"/status","query":"x=1"})";
  EXPECT_EQ(reply,
            "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: " + std::to_string(body.size()) +
                "\r\ncontent-type: application/json\r\nserver: tinyHTTP_1.1\r\n\r\n" + body)
      << player.log();
  // Headers and body stay with the server; the page sees method, path and query.
  const std::string post = request(port, "POST /items?a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(post.substr(post.find("\r\n\r\n") + 4),
            R"({"method":"POST","path":"/items","query":"a"})");
  const std::string failed = request(port, "GET /fail HTTP/1.1\r\n\r\n");
  EXPECT_EQ(failed.substr(0, 12), "HTTP/1.1 500");
  EXPECT_NE(failed.find("\r\n\r\nSERVER ERROR"), std::string::npos);
  EXPECT_EQ(request(port, "GET\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  EXPECT_NE(request(port, "GET /done HTTP/1.1\r\n\r\n").find("bye"), std::string::npos);
  std::optional<int> code = player.waitForExit(60s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(Settings::getString("test-exit-code"), "0");
  EXPECT_EQ(request(port, get), "");  // the server ended with the page
}

}  // namespace
}  // namespace velkor::test
