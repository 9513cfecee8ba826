/*
 * Checks a streaming SHA-1 digest against known vectors, against the output of the sha1sum program
 * and at the edges of its stream handling. One helper passes a whole string to a single update,
 * the other cuts the string into consecutive pieces with one update each, and both end with
 * finalize. The same vector table serves both ways, so a mismatch in the split test alone points
 * to state carried from one update to the next.
 */
#include "common/sha1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_child.h"
#include "support/test_env.h"

namespace {

std::string digestOf(const std::string& data) {
  Sha1 sha;
  std::istringstream in(data);
  sha.update(in);
  return sha.finalize();
}

// Feeds `data` in consecutive pieces of the given sizes (cycled) to one digest.
std::string digestInPieces(const std::string& data, const std::vector<size_t>& sizes) {
  Sha1 sha;
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    // The last piece is cut to what is left: 64 bytes in pieces of 3 make 21 full pieces and one
    // of 1. Empty data skips the loop, so finalize then runs without any update.
    size_t n = std::min(sizes[i % sizes.size()], data.size() - pos);
    std::istringstream in(data.substr(pos, n));
    sha.update(in);
    pos += n;
  }
  return sha.finalize();
}

struct Vector {
  std::string input;
  const char* digest;
};

// The lengths around 55 and 64 sit on the padding edges. SHA-1 appends one marker byte and an
// 8-byte length, so 55 + 1 + 8 fills exactly one 64-byte block, while 56 bytes already need a
// second block.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return v;
}

TEST(Sha1Test, StandardVectorsInOnePiece) {
  for (const auto& v : vectors())
    EXPECT_EQ(digestOf(v.input), v.digest) << "length " << v.input.size();
}

TEST(Sha1Test, StandardVectorsInPiecesOfAnySize) {
  const std::vector<std::vector<size_t>> splits = {
      {1}, {3}, {63}, {64}, {65}, {1, 62, 2, 127, 64}, {100000}, {262143, 1}};
  for (const auto& v : vectors())
    for (const auto& sizes : splits)
      EXPECT_EQ(digestInPieces(v.input, sizes), v.digest)
          << "length " << v.input.size() << " first piece " << sizes[0];
}

TEST(Sha1Test, FinalizeResetsToTheEmptyDigest) {
  Sha1 sha;
  std::istringstream in("abc");
  sha.update(in);
  EXPECT_EQ(sha.finalize(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // No update comes between the two calls, so this digest is that of empty input only if the first
  // finalize cleared the state.
  EXPECT_EQ(sha.finalize(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  std::istringstream again(std::string(64, 'a'));
  sha.update(again);
  EXPECT_EQ(sha.finalize(), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(Sha1Test, UpdateReadsToTheEndAndLeavesEofAndFail) {
  for (size_t length : {0u, 5u, 262144u, 300000u}) {
    std::istringstream in(std::string(length, 'x'));
    Sha1 sha;
    sha.update(in);
    EXPECT_TRUE(in.eof()) << length;
    EXPECT_TRUE(in.fail()) << length;
    EXPECT_FALSE(in.bad()) << length;
  }
}

TEST(Sha1Test, StreamAlreadyFailedAddsNothing) {
  std::istringstream in("abc");
  // With failbit set, reads from the stream extract nothing, so the three available bytes must not
  // reach the digest.
  in.setstate(std::ios::failbit);
  Sha1 sha;
  sha.update(in);
  EXPECT_EQ(sha.finalize(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Test, FileReadInPiecesMatchesSha1sum) {
  const auto file = velkor::test::makeTempDir("sha1") / "data.bin";
  // 3145745 bytes: whole 64-byte blocks plus 17 bytes, so the digest ends on a partly filled
  // block.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(42);
  for (auto& c : data)
    c = static_cast<char>(random());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sha1sum reads it.
  std::ofstream(file, std::ios::binary).write(data.data(), data.size());

  auto result = velkor::test::runChild("/usr/bin/sha1sum", {file.string()});
  ASSERT_EQ(result.exitCode, 0);
  // sha1sum prints the 40 hexadecimal digits first and the file name after them.
  const std::string expected = result.out.substr(0, 40);

  std::ifstream in(file, std::ios::binary);
  Sha1 whole;
  whole.update(in);
  EXPECT_EQ(whole.finalize(), expected);

  // As a download arrives: chunks of odd sizes, each wrapped in a string stream.
  EXPECT_EQ(digestInPieces(data, {1, 4095, 65537, 7}), expected);
}

TEST(Sha1Test, MissingFileGivesTheEmptyDigest) {
  // Opening a missing file sets failbit, which makes this the file version of the already failed
  // stream.
  std::ifstream in(velkor::test::sandboxRoot() / "no-such-file", std::ios::binary);
  Sha1 sha;
  sha.update(in);
  EXPECT_EQ(sha.finalize(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
