// PlayerOriginFixture: the player's chain of internal-origin providers (embedded web
// application from the "html" folder beside the test program at order 0, the campaigns
// folder at order 1) behind a real InternalOriginProxy, with a fresh campaigns folder
// and html folder for each test, and curl requests through the proxy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/browser/cef_resource_manager.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"

namespace velkor::test {

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
std::string randomBytes(size_t size, unsigned seed);
// Log lines written after `from` history entries that contain `needle`, from the needle on.
std::vector<std::string> linesWith(size_t from, const std::string& needle);

// One answer as curl saw it.
struct Reply {
  int exitCode = -1;
  std::string head;  // the answer's status line and headers
  std::string body;
  std::string err;

  int status() const;
  // The value of header `name` (exact name), "(none)" when absent.
  std::string header(const std::string& name) const;
};

class PlayerOriginFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // One request through the proxy with curl; `extra` arguments go before the URL.
  Reply get(const std::string& url, std::vector<std::string> extra = {});

  std::filesystem::path campaigns_;
  std::filesystem::path htmlFolder_;
  engine::InternalOriginProxy proxy_;
  std::filesystem::path caFile_;
  CefRefPtr<CefResourceManager> manager_;
};

}  // namespace velkor::test
