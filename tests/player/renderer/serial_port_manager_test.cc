// The page's serial ports over real pseudo-terminals linked into the test port folder:
// opening with the page's framing texts, refused names and devices, the read modes, hex
// writes, unplugging, a second holder, streams without end and writes nobody reads. This
// test's main thread stands for the renderer thread, where the callbacks run.
#include "player/renderer/serial_port_manager.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial_device_list.h"
#include "player/renderer/serial_read_buffer.h"
#include "support/bound_thread.h"
#include "support/command_output.h"
#include "support/log_mark.h"
#include "support/pty_pair.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velkor::test::LogMark;
using velkor::test::PtyPair;

using Event = std::pair<std::string, std::string>;

// Hex text of `bytes`, as the page sees it.
std::string hex(const std::string& bytes) {
  return SerialPort::bytesToHex(bytes);
}

// Each test gets an empty port folder and a manager whose callbacks append to data_ and errors_.
// Those callbacks run only while the test pumps the main context or calls into the manager, so the
// vectors need no lock.
class SerialPortManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = velkor::test::makeTempDir("serial-ports");
    // The manager member already exists when SetUp runs, so it can see this folder only by reading
    // the variable at the time of a call.
    setenv(platform::kSerialPortDirVariable, ports_.c_str(), 1);
  }
  void TearDown() override { unsetenv(platform::kSerialPortDirVariable); }

  // Runs the renderer thread's tasks until `done` holds (false after `limit`).
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so a result that is already there succeeds even
    // with a limit of zero.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // The iteration does not block, since a blocking one could sleep past the deadline when no
      // task arrives. The short sleep keeps the idle loop from spinning.
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Runs the renderer thread's tasks for `span`.
  void pumpFor(std::chrono::milliseconds span) {
    // The condition never holds, so the whole span is used up, and the false result is expected
    // and ignored.
    pumpUntil([] { return false; }, span);
  }
  // All data delivered for `port`, joined.
  std::string received(const std::string& port) const {
    // Joining hides how the bytes were split into deliveries. Tests that care about the split look
    // at data_ itself.
    std::string all;
    for (const auto& [name, text] : data_)
      if (name == port)
        all += text;
    return all;
  }
  size_t errorCount(const std::string& port, const std::string& code) const {
    size_t n = 0;
    for (const auto& e : errors_)
      n += e == Event{port, code};
    return n;
  }

  // Declared ahead of the manager, so the thread is bound as the renderer thread before the
  // manager is constructed and stays bound until it is destroyed.
  velkor::test::BoundThread renderer_{TID_RENDERER};
  fs::path ports_;
  std::vector<Event> data_;
  std::vector<Event> errors_;
  // Declared last and therefore destroyed first, while the vectors its callbacks write to still
  // exist.
  SerialPortManager manager_{
      [this](const std::string& p, const std::string& d) { data_.emplace_back(p, d); },
      [this](const std::string& p, const std::string& c) { errors_.emplace_back(p, c); }};
};

TEST_F(SerialPortManagerTest, ListGivesTheTestFolderBesideTheMachinesPortsSorted) {
  PtyPair a, b, c;
  a.linkAs(ports_ / "COM2");
  b.linkAs(ports_ / "COM10");
  c.linkAs(ports_ / "COM3");
  LogMark mark;
  const std::vector<std::string> names = manager_.list();
  std::vector<std::string> expected;
  // The machine's own ports are read here too, so the expectation holds on hosts with and without
  // serial hardware.
  for (const auto& d : platform::listSerialDevices("/sys/class/tty", ""))
    expected.push_back(d.name);
  for (const char* name : {"COM10", "COM2", "COM3"})
    expected.push_back(name);
  // This is plain text order, not numeric order: COM10 comes before COM2 because '1' sorts before
  // '2'.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(mark.has("[WARNING] [SerialPortManager] listing the test ports of " +
                       std::string(platform::kSerialPortDirVariable) + " " + ports_.string()));
  EXPECT_TRUE(mark.has("[SerialPortManager] adding RS232 COM10"));
  // With the variable gone the same manager must stop listing the folder, which shows that the
  // setting is not remembered from the first call.
  unsetenv(platform::kSerialPortDirVariable);
  LogMark quiet;
  for (const std::string& name : manager_.list())
    EXPECT_NE(name.substr(0, 3), "COM");
  EXPECT_FALSE(quiet.has("listing the test ports"));
}

// The framing text is data bits, parity letter and stop bits, so "7E2" with "hard" must show up as
// CSTOPB and CRTSCTS in the terminal's flags. Accepted rows check speed, stop bits and flow
// control; refused rows check the warning, the error event and that the terminal keeps its
// settings.
TEST_F(SerialPortManagerTest, FramingTextsOpenOrAreRefused) {
  struct Case {
    uint32_t baud;
    const char* dps;
    const char* flow;
    bool opens;
    // Expected log text of a refused row; null where the port opens, since that branch does not
    // read it.
    const char* warning;
    // Expected values after masking c_cflag with CSTOPB and CRTSCTS. Software flow control sits in
    // c_iflag and so has a field of its own.
    tcflag_t stop, flowFlags;
    tcflag_t inputFlow;
  } cases[] = {
      {9600, "8N1", "none", true, nullptr, 0, 0, 0},
      {115200, "7E2", "hard", true, nullptr, CSTOPB, CRTSCTS, 0},
      {38400, "8O1", "soft", true, nullptr, 0, 0, IXON | IXOFF},
      {12345, "5M2", "HARD", true, nullptr, CSTOPB, 0, 0},  // exact comparison: no flow
      {9600, "8S1", "Soft", true, nullptr, 0, 0, 0},
      {9600, "8n1", "none", false, "[SerialPort]  Invalid parity format 8n1", 0, 0, 0},
      {9600, "8N", "none", false, "[SerialPort] invalid DPS value 8N", 0, 0, 0},
      {9600, "8N11", "none", false, "[SerialPort] invalid DPS value 8N11", 0, 0, 0},
      {9600, "8N3", "none", false, "[SerialPort] Invalid stop bits format 8N3", 0, 0, 0},
      {9600, "9N1", "none", false, "[SerialPort] Error setting serial port state", 0, 0, 0},
      {9600, "4N1", "none", false, "[SerialPort] Error setting serial port state", 0, 0, 0},
      {0, "8N1", "none", false, "[SerialPort] Error setting serial port state", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.dps) + " " + c.flow + " " + std::to_string(c.baud);
    PtyPair pty;
    pty.linkAs(ports_ / "COM1");
    // Taken before the open, because a refused framing must leave the control flags and the speed
    // as they were.
    const termios before = pty.attributes();
    const uint32_t speedBefore = pty.outputSpeed();
    errors_.clear();
    LogMark mark;
    EXPECT_EQ(manager_.open("COM1", c.baud, c.dps, c.flow, "\n", "line"), c.opens) << what;
    if (c.opens) {
      const termios t = pty.attributes();
      // The speed is compared as a number, which also covers 12345, a rate that has no constant of
      // its own in termios.
      EXPECT_EQ(pty.outputSpeed(), c.baud) << what;
      EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << what;
      EXPECT_EQ(t.c_cflag & CRTSCTS, c.flowFlags) << what;
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.inputFlow) << what;
      EXPECT_TRUE(mark.has("[SerialPort] port opened COM1")) << what;
      EXPECT_TRUE(manager_.close("COM1"));
      // Gives a late error from the open or the close time to arrive before the list is checked
      // for being empty.
      pumpFor(20ms);
      EXPECT_TRUE(errors_.empty()) << what;
    } else {
      EXPECT_TRUE(mark.has(c.warning)) << what;
      // The open-error may come through the main loop after open has returned, so the test pumps
      // before comparing.
      EXPECT_TRUE(pumpUntil([&] { return !errors_.empty(); })) << what;
      EXPECT_EQ(errors_, (std::vector<Event>{{"COM1", "open-error"}})) << what;
      const termios after = pty.attributes();
      EXPECT_EQ(after.c_cflag, before.c_cflag) << what;
      EXPECT_EQ(pty.outputSpeed(), speedBefore) << what;
      // A refused open must not leave the port registered, so there is nothing to close.
      EXPECT_FALSE(manager_.close("COM1")) << what;
    }
  }
}

TEST_F(SerialPortManagerTest, OnlyANameOfTheListOpensAndNothingElseIsTouched) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  // A terminal right beside the folder, and files that are no terminals in it.
  pty.linkAs(ports_.parent_path() / "x");
  std::ofstream(ports_ / "plain") << "keep";
  // A plain open of a FIFO can block until the other end is opened, so this entry would also
  // reveal an open that hangs.
  ASSERT_EQ(mkfifo((ports_ / "fifo").c_str(), 0600), 0);
  // A character device that is not a terminal, so checking for the device type alone would not be
  // enough to refuse it.
  fs::create_symlink("/dev/null", ports_ / "devnull");
  const termios before = pty.attributes();
  for (const char* name : {"../x", "/dev/sda", "null", "", "COM1/..", "com1", "plain", "fifo",
                           "devnull", "/dev/pts/0", "tty"}) {
    errors_.clear();
    EXPECT_FALSE(manager_.open(name, 9600, "8N1", "", "\n", "line")) << name;
    EXPECT_TRUE(pumpUntil([&] { return !errors_.empty(); })) << name;
    EXPECT_EQ(errors_, (std::vector<Event>{{name, "open-error"}})) << name;
  }
  // Switching a terminal to raw mode clears local flags such as ICANON and ECHO, so a change here
  // would mean that one of the refused names had reached it.
  EXPECT_EQ(pty.attributes().c_lflag, before.c_lflag);
  std::string content;
  std::getline(std::ifstream(ports_ / "plain"), content);
  // The file must be neither truncated nor written to by the refused open.
  EXPECT_EQ(content, "keep");
  // The terminal was never taken: it opens under its listed name.
  EXPECT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "line"));
}

TEST_F(SerialPortManagerTest, SecondOpenIsRefusedAndThePortRunsOn) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  LogMark mark;
  // The same manager refuses with a warning alone. Unlike the other refusals there is no
  // open-error event, which the empty errors_ below confirms after the main loop has run.
  EXPECT_FALSE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  EXPECT_TRUE(mark.has("[WARNING] [SerialPortManager] port COM1 already opened"));
  ASSERT_TRUE(pty.send("A"));
  // "A" is byte 0x41, and the page sees bytes as hex text.
  EXPECT_TRUE(pumpUntil([&] { return received("COM1") == "41"; })) << received("COM1");
  EXPECT_TRUE(errors_.empty());
  // Another manager (another page) cannot take it either.
  std::vector<Event> otherErrors;
  // Its error list is declared before it and so outlives it, as the callback holds a reference to
  // that list.
  SerialPortManager other(
      [](const std::string&, const std::string&) {},
      [&](const std::string& p, const std::string& c) { otherErrors.emplace_back(p, c); });
  EXPECT_FALSE(other.open("COM1", 9600, "8N1", "", "\n", "char"));
  EXPECT_TRUE(pumpUntil([&] { return !otherErrors.empty(); }));
  EXPECT_EQ(otherErrors, (std::vector<Event>{{"COM1", "open-error"}}));
  EXPECT_TRUE(manager_.close("COM1"));
  EXPECT_FALSE(manager_.close("COM1"));
  // Once the first manager has closed the port, the second can take it, so closing must give up
  // the hold on the device.
  EXPECT_TRUE(other.open("COM1", 9600, "8N1", "", "\n", "char"));
}

// Run as a child process by the test below: opens the port named in the environment and
// prints what came of it.
TEST(SerialPortChild, DISABLED_OpensThePortOfItsEnvironment) {
  // The DISABLED_ prefix keeps this out of ordinary runs, where the variable would be missing and
  // the next check would fail.
  const char* port = getenv("SERIAL_CHILD_PORT");
  ASSERT_NE(port, nullptr);
  velkor::test::BoundThread renderer(TID_RENDERER);
  std::string error;
  SerialPortManager manager([](const std::string&, const std::string&) {},
                            [&](const std::string&, const std::string& c) { error = c; });
  const bool opened = manager.open(port, 9600, "8N1", "", "\n", "char");
  // A successful open skips the loop. After a refusal it runs blocking iterations, at most 1000,
  // until the error callback has set the text to print.
  for (int i = 0; i < 1000 && !opened && error.empty(); ++i)
    g_main_context_iteration(nullptr, TRUE);
  printf("child open=%d error=%s\n", opened ? 1 : 0, error.c_str());
}

// The child is this same test binary, started again with a filter for the one disabled test. It
// inherits the port folder variable set in SetUp and so finds the same COM1.
TEST_F(SerialPortManagerTest, OtherProcessCannotOpenAnOpenPort) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  auto runChild = [&] {
    // readlink adds no terminating zero. The zeroed array and the size reduced by one guarantee
    // it.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    EXPECT_GT(n, 0);
    // The grep drops the test framework's own output, leaving the single line that the child
    // prints for the comparison.
    const std::string command =
        "SERIAL_CHILD_PORT=COM1 '" + std::string(self) +
        "' --gtest_also_run_disabled_tests --gtest_filter=SerialPortChild.* 2>&1 | grep '^child'";
    return velkor::test::commandOutput(command);
  };
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  EXPECT_EQ(runChild(), "child open=0 error=open-error\n");
  EXPECT_TRUE(manager_.close("COM1"));
  EXPECT_EQ(runChild(), "child open=1 error=\n");
}

// Each expected text is one callback in hex, so the split is checked as well as the content. With
// "\r\n" the input "ab\r\nc" gives just "61620d0a", as the "c" still waits for its terminator, and
// a lone "\r" or "\n" does not end a line. Mode names are compared exactly: "Line" delivers
// nothing.
TEST_F(SerialPortManagerTest, ReadModes) {
  struct Case {
    const char* mode;
    const char* terminator;
    std::string input;
    std::vector<std::string> deliveries;
  } cases[] = {
      {"char", "\n", "AB", {"41", "42"}},
      {"line", "\r\n", "ab\r\nc", {"61620d0a"}},
      {"line", "\n", "a\r\n", {"610d0a"}},
      {"line", "\r", "a\rb\r", {"610d", "620d"}},
      {"line", "\r\n", "a\rb\nc\r\n", {"610d620a630d0a"}},
      {"line", "x", "ax\n\r", {}},  // no such terminator: no line ever ends
      {"binary", "\n", "\x01\x02\xff", {"0102ff"}},
      {"text", "\n", "a\n", {}},
      {"Line", "\n", "a\n", {}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.mode) + " " + hex(c.terminator) + " " + hex(c.input);
    PtyPair pty;
    pty.linkAs(ports_ / "COM1");
    data_.clear();
    ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", c.terminator, c.mode)) << what;
    ASSERT_TRUE(pty.send(c.input));
    std::string all;
    for (const auto& d : c.deliveries)
      all += d;
    // Rows without deliveries have nothing to wait for and rely on the fixed pause below to show
    // that nothing comes.
    if (!all.empty()) {
      EXPECT_TRUE(pumpUntil([&] { return received("COM1").size() >= all.size(); })) << what;
    }
    // Whatever else would come comes within a few read cycles.
    pumpFor(300ms);
    std::vector<std::string> got;
    for (const auto& [name, text] : data_)
      got.push_back(text);
    EXPECT_EQ(got, c.deliveries) << what;
    // The next row links a new terminal under the same name, which a port still open would refuse.
    EXPECT_TRUE(manager_.close("COM1"));
  }
}

// Mode "binary" by the clock (virtual time, nanoseconds since the reader started).
TEST(SerialReadBufferTest, BinaryBurstsGatherFor50Milliseconds) {
  constexpr int64_t ms = 1'000'000;
  // The last argument is the start time, from which the first 50 ms are counted.
  SerialReadBuffer buffer("binary", "", 0);
  std::vector<std::string> out;
  const uint8_t a[] = {'a'}, b[] = {'b'}, c[] = {'c'}, d[] = {'d'};
  buffer.take(a, 1, 10 * ms, out);  // held: less than 50 ms since the start
  EXPECT_TRUE(out.empty());
  // Held since the start at 0, the byte is due at 50 ms, so at 10 ms there are 40 ms left. A
  // result of -1, as further down, means nothing is held.
  EXPECT_EQ(buffer.dueInNs(10 * ms), 40 * ms);
  buffer.idle(49 * ms, out);
  EXPECT_TRUE(out.empty());
  buffer.take(b, 1, 60 * ms, out);  // both in one text
  EXPECT_EQ(out, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(buffer.dueInNs(60 * ms), -1);
  out.clear();
  buffer.take(c, 1, 80 * ms, out);  // 20 ms after that delivery: held
  EXPECT_TRUE(out.empty());
  // The last delivery was at 60 ms, so "c" falls due at 110 ms: one millisecond earlier it is
  // still held, and exactly 50 ms is enough.
  buffer.idle(109 * ms, out);
  EXPECT_TRUE(out.empty());
  buffer.idle(110 * ms, out);  // no bytes came, but 50 ms passed: delivered
  EXPECT_EQ(out, (std::vector<std::string>{"c"}));
  out.clear();
  buffer.take(d, 1, 115 * ms, out);
  // The delivery at 110 ms restarted the count, so 115 ms is too early and 165 ms, 55 ms later,
  // releases both bytes.
  buffer.take(d, 1, 165 * ms, out);
  EXPECT_EQ(out, (std::vector<std::string>{"dd"}));
}

// The clock stays at 0 and no terminator is sent, so the size limit alone can cause a delivery.
// 200,000 bytes give three texts of 65,536, and the remaining 3,392 stay in the buffer. A chunk
// that crosses the limit must be split, since each text has exactly that size.
TEST(SerialReadBufferTest, BuffersStopAt64KiB) {
  const std::string chunk(1000, 'q');
  for (const char* mode : {"line", "binary"}) {
    SerialReadBuffer buffer(mode, "\r\n", 0);
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i)
      buffer.take(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), 0, out);
    ASSERT_EQ(out.size(), 200'000 / SerialReadBuffer::kLimit) << mode;
    for (const std::string& text : out)
      EXPECT_EQ(text.size(), SerialReadBuffer::kLimit) << mode;
  }
}

TEST_F(SerialPortManagerTest, EndlessStreamWithoutTerminatorArrivesIntactInBoundedTexts) {
  std::string stream;
  // The repeating alphabet makes lost or reordered bytes visible in the final comparison.
  for (int i = 0; i < 200'000; ++i)
    stream.push_back(static_cast<char>('a' + i % 26));
  for (const char* mode : {"line", "binary"}) {
    PtyPair pty;
    pty.linkAs(ports_ / "COM1");
    data_.clear();
    ASSERT_TRUE(manager_.open("COM1", 115200, "8N1", "", "\r\n", mode));
    // The stream is far larger than a terminal's kernel buffer, so sending blocks until the reader
    // catches up. It needs its own thread while this one pumps the deliveries.
    std::thread feed([&] { EXPECT_TRUE(pty.send(stream)); });
    // Line mode delivers the full 64 KiB texts; binary mode everything.
    const size_t expected =
        std::string(mode) == "line"
            ? 2 * SerialReadBuffer::kLimit * (stream.size() / SerialReadBuffer::kLimit)
            : 2 * stream.size();
    EXPECT_TRUE(pumpUntil([&] { return received("COM1").size() >= expected; }, 60s)) << mode;
    // Joined before the terminal leaves scope, because the thread uses it by reference.
    feed.join();
    for (const auto& [name, text] : data_)
      EXPECT_LE(text.size(), 2 * SerialReadBuffer::kLimit) << mode;
    EXPECT_EQ(received("COM1"), hex(stream.substr(0, expected / 2))) << mode;
    EXPECT_TRUE(manager_.close("COM1"));
  }
}

TEST_F(SerialPortManagerTest, BinaryBytesHeldAfterADeliveryArriveWithoutMoreBytes) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "", "binary"));
  ASSERT_TRUE(pty.send("a"));
  ASSERT_TRUE(pumpUntil([&] { return received("COM1") == "61"; }));
  ASSERT_TRUE(pty.send("b"));  // right after a delivery: held, then delivered on its own
  EXPECT_TRUE(pumpUntil([&] { return received("COM1") == "6162"; })) << received("COM1");
}

// Texts are read two characters at a time. "abc" gives 0xab and drops the odd "c", "1g" gives
// 0x01, "-1" gives 0xff and " f" gives 0x0f. "zz" and "g1" start with no hex digit and account for
// the two write-errors, after which later texts are still written.
TEST_F(SerialPortManagerTest, HexWritesInOrder) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  for (const char* text : {"0d0a", "0D0A", "abc", "", "zz", "1g", "-1", " f", "+2", "4", "g1"})
    manager_.writeSerialPort("COM1", text);
  const std::string expected("\r\n\r\n\xab\x01\xff\x0f\x02", 9);
  EXPECT_EQ(pty.receive(expected.size(), 10s), expected);
  EXPECT_TRUE(pumpUntil([&] { return errors_.size() >= 2; }));
  // Waits on after the second error so that a third would be caught by the exact comparison.
  pumpFor(100ms);
  EXPECT_EQ(errors_, (std::vector<Event>{{"COM1", "write-error"}, {"COM1", "write-error"}}));
  EXPECT_EQ(pty.receive(1, 200ms), "");  // the "4" alone is no byte
}

TEST_F(SerialPortManagerTest, WriteToAPortNotOpenFailsAtOnce) {
  LogMark mark;
  // The main loop is not run here: the error callback must have been called by the time the write
  // returns.
  manager_.writeSerialPort("COM9", "41");
  EXPECT_EQ(errors_, (std::vector<Event>{{"COM9", "port-not-found"}}));
  EXPECT_TRUE(mark.has("[WARNING] [SerialPortManager] Port not found:  COM9"));
}

TEST_F(SerialPortManagerTest, AWriteNobodyReadsFailsAndTheWriterGoesOn) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  LogMark mark;
  manager_.writeSerialPort("COM1", std::string(1 << 20, 'e'));  // 512 KiB
  // Nobody reads the other end, so the terminal's buffer fills and the writer has to give up with
  // one error instead of waiting for ever.
  EXPECT_TRUE(pumpUntil([&] { return errorCount("COM1", "write-error") == 1; }));
  EXPECT_TRUE(mark.has("[WARNING] [SerialPort] Write incomplete"));
  // Takes out the part of the large write that did get through, until 200 ms pass without a byte.
  // Otherwise those bytes would be received in place of "AB".
  while (pty.receive(1 << 20, 200ms).size() > 0) {
  }
  manager_.writeSerialPort("COM1", "4142");
  EXPECT_EQ(pty.receive(2, 10s), "AB");
  EXPECT_EQ(errorCount("COM1", "write-error"), 1u);
}

TEST_F(SerialPortManagerTest, UnpluggedPortFailsUntilClosedAndOpensWhenBack) {
  // Held by pointer so that the terminal can be destroyed in the middle of the test.
  auto pty = std::make_unique<PtyPair>();
  pty->linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  pty.reset();  // unplugged: the master and the test's slave side are gone
  // Several errors are expected because the reader keeps trying and reporting on a port that is
  // gone, and does not close it by itself.
  EXPECT_TRUE(pumpUntil([&] { return errorCount("COM1", "read-error") >= 3; }));
  // The port still counts as open, so the result is write-error and not the port-not-found of an
  // unknown name.
  manager_.writeSerialPort("COM1", "41");
  EXPECT_TRUE(pumpUntil([&] { return errorCount("COM1", "write-error") == 1; }));
  EXPECT_TRUE(manager_.close("COM1"));
  // Cleared only after the close, so a read-error that was still queued at that moment and ran
  // later would be counted too.
  errors_.clear();
  pumpFor(300ms);
  EXPECT_EQ(errorCount("COM1", "read-error"), 0u);  // none after the close
  // Its name goes with the device (the system may give the terminal's number to
  // another pair now).
  fs::remove(ports_ / "COM1");
  EXPECT_FALSE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  EXPECT_TRUE(pumpUntil([&] { return errorCount("COM1", "open-error") == 1; }));
  // Plugged in again.
  PtyPair again;
  again.linkAs(ports_ / "COM1");
  ASSERT_TRUE(manager_.open("COM1", 9600, "8N1", "", "\n", "char"));
  ASSERT_TRUE(again.send("Z"));
  // "Z" is byte 0x5a. Nothing arrived before the unplugging, so the joined text holds just this
  // byte.
  EXPECT_TRUE(pumpUntil([&] { return received("COM1") == "5a"; }));
}

TEST_F(SerialPortManagerTest, DeliveriesOfAManagerThatIsGoneAreDropped) {
  PtyPair pty;
  pty.linkAs(ports_ / "COM1");
  // Declared before the manager and therefore still valid if a queued delivery were to run after
  // the manager is gone.
  std::vector<Event> late;
  auto manager = std::make_unique<SerialPortManager>(
      [&](const std::string& p, const std::string& d) { late.emplace_back(p, d); },
      [&](const std::string& p, const std::string& c) { late.emplace_back(p, c); });
  ASSERT_TRUE(manager->open("COM1", 9600, "8N1", "", "\n", "char"));
  ASSERT_TRUE(pty.send("xyz"));
  // The deliveries are posted, not yet run.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Only asks whether a task is ready and does not run it, so the delivery is still queued when
  // the manager is destroyed.
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(g_main_context_pending(nullptr));
  manager.reset();
  // Runs the queued tasks now. They must notice that their manager is gone and call neither
  // callback.
  pumpFor(200ms);
  EXPECT_TRUE(late.empty());
}

}  // namespace
