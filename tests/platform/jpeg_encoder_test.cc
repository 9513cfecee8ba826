// encodeJpeg with libjpeg-turbo: the output of pictures small and large, refused
// pictures, and a failure after the output has grown (memory runs out in a child
// process under an address-space limit), which must leave the heap sound.
#include "platform/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A picture of `width` x `height` pixels: noise (which compresses badly) or one grey.
struct Picture {
  Picture(int width, int height, bool noise)
      : bytes(static_cast<size_t>(width) * height * 4, 0x80) {
    if (noise) {
      uint32_t state = 12345;
      for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
      }
    }
    image.pixels = bytes.data();
    image.width = width;
    image.height = height;
    image.stride = width * 4;
  }
  std::vector<uint8_t> bytes;
  platform::BgrxImage image;
};

bool isJpeg(const std::vector<uint8_t>& data) {
  return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[data.size() - 2] == 0xFF &&
         data.back() == 0xD9;
}

// Kilobytes of address space this process uses now.
long addressSpaceKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

TEST(JpegEncoderTest, EncodesSmallAndLargePictures) {
  const struct {
    int width;
    int height;
    bool noise;
  } cases[] = {{1, 1, false}, {17, 9, true}, {640, 480, false}, {1024, 768, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Picture picture(c.width, c.height, c.noise);
    std::vector<uint8_t> output{1, 2, 3};
    std::string error;
    ASSERT_TRUE(platform::encodeJpeg(picture.image, 90, output, error)) << error;
    EXPECT_TRUE(isJpeg(output));
    EXPECT_EQ(error, "");
  }
  // Noise at full quality outgrows the first buffers many times over.
  Picture noise(1024, 768, true);
  std::vector<uint8_t> output;
  std::string error;
  ASSERT_TRUE(platform::encodeJpeg(noise.image, 100, output, error)) << error;
  EXPECT_GT(output.size(), 1024u * 1024u);
  EXPECT_TRUE(isJpeg(output));
}

TEST(JpegEncoderTest, NoPictureIsRefused) {
  Picture picture(4, 4, false);
  const struct {
    const uint8_t* pixels;
    int width;
    int height;
    int stride;
  } cases[] = {{nullptr, 4, 4, 16},
               {picture.bytes.data(), 0, 4, 16},
               {picture.bytes.data(), 4, -1, 16},
               {picture.bytes.data(), 4, 4, 15}};
  for (const auto& c : cases) {
    platform::BgrxImage image{c.pixels, c.width, c.height, c.stride};
    std::vector<uint8_t> output{1};
    std::string error;
    EXPECT_FALSE(platform::encodeJpeg(image, 90, output, error));
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(error, "no picture to encode");
  }
}

// Memory runs out after the output buffer has grown several times: the encoder reports
// the library's error and frees what it holds exactly once, so the process goes on and
// encodes again. Run in a child process: a heap fault aborts it.
TEST(JpegEncoderTest, OutOfMemoryAfterGrowthFailsCleanly) {
  Picture noise(4096, 4096, true);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    // Room for the first growths (to some megabytes), not for the whole output (tens of
    // megabytes).
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(addressSpaceKb() + 24 * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &limited) != 0)
      _exit(3);
    std::vector<uint8_t> output;
    std::string error;
    const bool ok = platform::encodeJpeg(noise.image, 100, output, error);
    setrlimit(RLIMIT_AS, &saved);
    std::string report = (ok ? "encoded" : "failed: " + error) + "\n";
    Picture small(64, 64, true);
    std::string again;
    report += platform::encodeJpeg(small.image, 90, output, again) && isJpeg(output)
                  ? "then encoded\n"
                  : "then " + again + "\n";
    if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
      _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "failed: Insufficient memory (case 10)\nthen encoded\n");
}

}  // namespace
