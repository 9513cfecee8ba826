// Serial terminals over real pseudo-terminals: the settings applied, read back on the
// slave side; RTS switched off; the exclusive open; reads, writes and their limits; unplugging; and
// the port list from a sysfs-like tree.
#include "platform/serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/serial_device_list.h"
#include "support/pty_pair.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using platform::SerialFlow;
using platform::SerialFraming;
using platform::SerialLine;
using platform::SerialParity;
using velkor::test::PtyPair;

// Runs the three steps in the order the tests rely on and hands back the first non-zero error, so
// 0 means the line is open with the framing applied. After an error the later steps have not run.
int openAndFrame(SerialLine& line, const PtyPair& pty, const SerialFraming& framing) {
  if (int error = line.open(pty.slavePath()))
    return error;
  if (int error = line.readSettings())
    return error;
  return line.applyFraming(framing);
}

TEST(SerialLineTest, FramingFlowAndSpeedReadBackOnTheSlave) {
  struct Case {
    SerialFraming framing;
    // What the slave must show: CSTOPB, CMSPAR, CRTSCTS, and IXON together with IXOFF. The row
    // with kSpace, 2 stop bits and kSoftware therefore expects true, true, false, true.
    bool twoStopBits, markOrSpace, hardware, software;
  } cases[] = {
      {{9600, 8, SerialParity::kNone, 1, SerialFlow::kNone}, false, false, false, false},
      {{115200, 7, SerialParity::kEven, 2, SerialFlow::kNone}, true, false, false, false},
      {{19200, 8, SerialParity::kMark, 1, SerialFlow::kHardware}, false, true, true, false},
      {{57600, 5, SerialParity::kSpace, 2, SerialFlow::kSoftware}, true, true, false, true},
      {{4000000, 6, SerialParity::kOdd, 1, SerialFlow::kNone}, false, false, false, false},
      {{12345, 8, SerialParity::kNone, 1, SerialFlow::kNone}, false, false, false, false},
      {{250000, 8, SerialParity::kNone, 2, SerialFlow::kSoftware}, true, false, false, true},
  };
  for (const Case& c : cases) {
    // A fresh pair for each case, so no flag left by the previous framing can make a check pass.
    PtyPair pty;
    // Cooked settings first, so the raw ones are seen to be applied.
    termios cooked = pty.attributes();
    // Each flag changed here is checked the other way round further down: ICANON, ECHO, ISIG,
    // ICRNL, IXANY and OPOST must be gone, and CLOCAL must be back.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXANY;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag &= ~CLOCAL;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &cooked), 0);
    SerialLine line;
    // The speeds in the table are all different, so the baud rate alone tells which case failed.
    const std::string what = std::to_string(c.framing.baud);
    ASSERT_EQ(openAndFrame(line, pty, c.framing), 0) << what;
    const termios t = pty.attributes();
    // 12345 and 250000 have no B constant in termios, so these cases hold only if the line can set
    // an arbitrary numeric speed.
    EXPECT_EQ(pty.outputSpeed(), c.framing.baud) << what;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << what;
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.markOrSpace) << what;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hardware) << what;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.software) << what;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.software) << what;
    EXPECT_EQ(t.c_iflag & (ICRNL | IXANY | INLCR | IGNCR | ISTRIP), 0u) << what;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << what;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << what;
    // Comparing with the whole mask demands both bits; a plain non-zero test would pass with just
    // one of them set.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << what;
  }
}

// Pseudo-terminals always report 8 data bits without parity, so the data bits and
// parity are read from the settings the line built.
TEST(SerialLineTest, DataBitsAndParityOfTheBuiltSettings) {
  struct Case {
    int dataBits;
    SerialParity parity;
    // Mark and space both use PARENB with CMSPAR and differ in PARODD alone: set for mark, clear
    // for space.
    tcflag_t size, parityBits;
    bool check;
  } cases[] = {
      {5, SerialParity::kNone, CS5, 0, false},
      {6, SerialParity::kOdd, CS6, PARENB | PARODD, true},
      {7, SerialParity::kEven, CS7, PARENB, true},
      {8, SerialParity::kMark, CS8, PARENB | PARODD | CMSPAR, true},
      {8, SerialParity::kSpace, CS8, PARENB | CMSPAR, true},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    SerialLine line;
    ASSERT_EQ(openAndFrame(line, pty, {9600, c.dataBits, c.parity, 1, SerialFlow::kNone}), 0);
    const platform::SerialFlags& built = line.builtFlags();
    // CSIZE covers a field of several bits, so the masked value is compared as a whole. Testing
    // single bits would not do, as CS5 is 0 on Linux.
    EXPECT_EQ(built.control & CSIZE, c.size) << c.dataBits;
    EXPECT_EQ(built.control & (PARENB | PARODD | CMSPAR), c.parityBits) << c.dataBits;
    // Input parity checking goes with parity: INPCK is expected for every parity but kNone.
    EXPECT_EQ((built.input & INPCK) != 0, c.check) << c.dataBits;
  }
}

// RTS goes off after the settings for every flow but the handshake. Pseudo-terminals have
// no modem control lines (TIOCMGET and TIOCMBIC give ENOTTY there; a UART driver such as
// 8250 or a USB adapter has them), so the line's report is what a pty can show; the
// next test watches the calls themselves.
const struct RtsCase {
  SerialFlow flow;
  // What rtsOffResult() must give: the errno value of the attempt to clear RTS, or kRtsLeftOn
  // where the handshake owns the signal and no attempt is made.
  int result;
} kRtsCases[] = {
    {SerialFlow::kNone, ENOTTY},
    {SerialFlow::kSoftware, ENOTTY},
    {SerialFlow::kHardware, SerialLine::kRtsLeftOn},
};

TEST(SerialLineTest, RtsIsSwitchedOffForEveryFlowButTheHandshake) {
  for (const RtsCase& c : kRtsCases) {
    PtyPair pty;
    int bits = 0;
    // Confirms the premise of the table. If pseudo-terminals ever answered TIOCMGET, this would
    // fail first and show that the ENOTTY rows no longer apply.
    EXPECT_NE(ioctl(pty.slave(), TIOCMGET, &bits), 0);
    EXPECT_EQ(errno, ENOTTY);
    SerialLine line;
    ASSERT_EQ(openAndFrame(line, pty, {9600, 8, SerialParity::kNone, 1, c.flow}), 0);
    EXPECT_EQ(line.rtsOffResult(), c.result) << static_cast<int>(c.flow);
    line.close();
    // Closing resets the report, so the ENOTTY of the first two cases does not outlive the open
    // line.
    EXPECT_EQ(line.rtsOffResult(), SerialLine::kRtsLeftOn);
  }
}

// The test above under strace: one TIOCMBIC of RTS for each flow but the handshake, and
// no other change of the modem lines.
TEST(SerialLineTest, RtsOffIsOneTiocmbicOfRtsOnTheLine) {
  const auto dir = velkor::test::makeTempDir("serial-rts");
  const std::string trace = (dir / "trace").string();
  // Resolved here, because /proc/self means whichever process looks it up; passed on unresolved,
  // it would not name this test program once strace used it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  platform::ChildProcess strace;
  ASSERT_EQ(
      strace.start({"strace", "-f", "-qq", "-e", "trace=ioctl", "-o", trace, self,
                    "--gtest_filter=SerialLineTest.RtsIsSwitchedOffForEveryFlowButTheHandshake"},
                   platform::ChildStream::kNull, platform::ChildStream::kPipe,
                   platform::ChildStream::kPipe),
      0);
  std::string out, err;
  int closeError = 0;
  ASSERT_EQ(strace.communicate({}, &out, &err, &closeError, 1 << 20, 60000), 0);
  int status = -1;
  ASSERT_EQ(strace.wait(10000, &status), 0);
  // strace exits with the status of the program it ran, so 0 here also means that the traced test
  // passed.
  ASSERT_EQ(status, 0) << out << err;
  // A filter that matches nothing also exits with 0. Asking for one passed test catches the case
  // where the test named in the filter has been renamed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  std::ifstream in(trace);
  int rtsOff = 0, otherModem = 0;
  for (std::string line; std::getline(in, line);) {
    // This exact form is tried first, so a TIOCMBIC that clears other bits, or RTS along with
    // others, falls through to the second count. Calls that fail with ENOTTY are traced too, which
    // is why a pty is enough.
    if (line.find("TIOCMBIC, [TIOCM_RTS]") != std::string::npos)
      ++rtsOff;
    else if (line.find("TIOCMBIS") != std::string::npos ||
             line.find("TIOCMSET") != std::string::npos ||
             line.find("TIOCMBIC") != std::string::npos)
      ++otherModem;
  }
  // Derived from the table the traced test loops over, so a new row changes both sides. With the
  // present rows kNone and kSoftware count and kHardware does not, which gives 2.
  int expected = 0;
  for (const RtsCase& c : kRtsCases)
    expected += c.flow != SerialFlow::kHardware ? 1 : 0;
  EXPECT_EQ(rtsOff, expected);
  EXPECT_EQ(otherModem, 0);
}

TEST(SerialLineTest, OutOfRangeFramingIsRefusedAndLeavesTheLineAlone) {
  // One bad value per row: data bits just below and just above the range 5 to 8, three stop bits,
  // and a speed of 0.
  const SerialFraming cases[] = {
      {9600, 4, SerialParity::kNone, 1, SerialFlow::kNone},
      {9600, 9, SerialParity::kNone, 1, SerialFlow::kNone},
      {9600, 8, SerialParity::kNone, 3, SerialFlow::kNone},
      {0, 8, SerialParity::kNone, 1, SerialFlow::kNone},
  };
  for (const SerialFraming& framing : cases) {
    PtyPair pty;
    // Taken before the line is opened, so the comparison covers opening and reading the settings
    // as well as the refused framing.
    const termios before = pty.attributes();
    SerialLine line;
    EXPECT_EQ(openAndFrame(line, pty, framing), EINVAL) << framing.dataBits << framing.stopBits;
    const termios after = pty.attributes();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(pty.outputSpeed(), velkor::test::terminalOutputSpeed(pty.slave()));
  }
}

TEST(SerialLineTest, OpenIsExclusiveAndRefusesWhatIsNoTerminal) {
  PtyPair pty;
  SerialLine first, second;
  ASSERT_EQ(first.open(pty.slavePath()), 0);
  const int refused = second.open(pty.slavePath());
  // A refused flock gives EWOULDBLOCK, while opening a terminal under TIOCEXCL gives EBUSY. Either
  // one proves the exclusion.
  EXPECT_TRUE(refused == EWOULDBLOCK || refused == EBUSY) << refused;
  EXPECT_FALSE(second.isOpen());
  first.close();
  // The same object that was refused now succeeds, so a failed open leaves it usable and close()
  // gives up the exclusive hold.
  EXPECT_EQ(second.open(pty.slavePath()), 0);

  const auto dir = velkor::test::makeTempDir("serial-line");
  std::ofstream(dir / "file") << "x";
  // Nobody holds the other end of this fifo. An open for reading or writing alone that waits for a
  // peer would hang here instead of returning ENOTTY.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  SerialLine other;
  EXPECT_EQ(other.open(dir / "file"), ENOTTY);
  EXPECT_EQ(other.open(dir / "fifo"), ENOTTY);
  EXPECT_EQ(other.open("/dev/null"), ENOTTY);  // a character device of another class
  EXPECT_EQ(other.open(dir / "missing"), ENOENT);
  EXPECT_FALSE(other.isOpen());
}

TEST(SerialLineTest, ReadsAndWritesBothWays) {
  PtyPair pty;
  SerialLine line;
  ASSERT_EQ(openAndFrame(line, pty, {}), 0);
  uint8_t buffer[64];
  // Running out of time is no error: after 20 ms of silence both count and error are 0. The
  // unplugged test relies on the same distinction, with error non-zero.
  platform::SerialTransfer idle = line.read(buffer, sizeof(buffer), 20);
  EXPECT_EQ(idle.count, 0u);
  EXPECT_EQ(idle.error, 0);
  // 100 bytes against a buffer of 64, so the read has to stop at the buffer size and 36 bytes stay
  // queued.
  ASSERT_TRUE(pty.send(std::string(100, 'q')));
  platform::SerialTransfer got = line.read(buffer, sizeof(buffer), 1000);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.count, 64u);  // never more than asked
  EXPECT_EQ(line.queryState(), 0);
  // Bytes that terminal processing could change or a C string could cut short: carriage return,
  // line feed, zero and 0xff. They must arrive unaltered.
  const uint8_t out[] = {0x0d, 0x0a, 0x00, 0xff};
  platform::SerialTransfer sent = line.write(out, sizeof(out), 100);
  EXPECT_EQ(sent.count, sizeof(out));
  EXPECT_EQ(sent.error, 0);
  // The explicit length 4 keeps the zero byte and what follows it; without it the expected string
  // would end after the line feed.
  EXPECT_EQ(pty.receive(4, 5s), std::string("\r\n\0\xff", 4));
}

TEST(SerialLineTest, AWriteNobodyReadsStopsAtItsTimeLimit) {
  PtyPair pty;
  SerialLine line;
  ASSERT_EQ(openAndFrame(line, pty, {}), 0);
  // One MiB is far more than a pseudo-terminal buffers, so with no reader the write cannot finish
  // and has to report a partial count without an error.
  const std::string big(1 << 20, 'z');
  platform::SerialTransfer sent =
      line.write(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 100);
  EXPECT_EQ(sent.error, 0);
  EXPECT_LT(sent.count, big.size());
  EXPECT_EQ(pty.drain() > 0, true);
  const uint8_t one = 'a';
  // Once read at the far end, the line takes bytes again.
  EXPECT_EQ(line.write(&one, 1, 100).count, 1u);
}

TEST(SerialLineTest, UnpluggedLineFailsEveryReadAndWrite) {
  PtyPair pty;
  SerialLine line;
  ASSERT_EQ(openAndFrame(line, pty, {}), 0);
  pty.closeMaster();
  uint8_t buffer[64];
  // Repeated to show that the failure lasts: a later read must not look like an idle line, which
  // would give error 0.
  for (int i = 0; i < 3; ++i) {
    platform::SerialTransfer got = line.read(buffer, sizeof(buffer), 100);
    EXPECT_EQ(got.count, 0u);
    EXPECT_NE(got.error, 0);
  }
  EXPECT_NE(line.queryState(), 0);
  const uint8_t one = 'a';
  EXPECT_NE(line.write(&one, 1, 100).error, 0);
}

TEST(SerialLineTest, InterruptEndsWaitsAtOnce) {
  PtyPair pty;
  SerialLine line;
  ASSERT_EQ(openAndFrame(line, pty, {}), 0);
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    uint8_t buffer[64];
    platform::SerialTransfer got = line.read(buffer, sizeof(buffer), 60000);
    EXPECT_EQ(got.count, 0u);
    // Starts only after the read has been ended, so the single interrupt() must stay in force for
    // later waits. Otherwise this would last the full 60 seconds.
    line.pause(60000);
  });
  std::this_thread::sleep_for(50ms);
  line.interrupt();
  // The join comes before the write below, so the line is used by one thread at a time from here
  // on.
  reader.join();
  // 30 seconds leaves room for a slow machine yet is half of one 60-second limit, so even a single
  // wait that ran its course would fail the check.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const std::string big(1 << 20, 'z');
  // A write begun after the interrupt is cut short too. Some bytes may still go out, so only a
  // full write counts as wrong.
  EXPECT_LT(line.write(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 60000).count,
            big.size());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(SerialDeviceListTest, DriverBoundTerminalsAndTheExtraFolderSorted) {
  namespace fs = std::filesystem;
  const fs::path root = velkor::test::makeTempDir("tty-class");
  const fs::path tty = root / "tty";
  // Builds one entry of the class folder: always a device folder, a driver inside it if asked for,
  // and a type file unless type is null.
  auto port = [&](const std::string& name, bool driver, const char* type) {
    fs::create_directories(tty / name / "device");
    if (driver)
      fs::create_directories(tty / name / "device" / "driver");
    if (type)
      std::ofstream(tty / name / "type") << type << "\n";
  };
  port("ttyUSB0", true, nullptr);
  port("ttyS0", true, "4");
  port("ttyS1", true, "0");  // placeholder without a UART
  port("ttyS10", true, "4");
  port("tty1", false, nullptr);  // a virtual console: no device driver
  // Has no device folder at all, unlike tty1, which has one without a driver. Neither may be
  // listed.
  fs::create_directories(tty / "console");
  const fs::path extra = root / "extra";
  fs::create_directories(extra);
  std::ofstream(extra / "COM2") << "";
  std::ofstream(extra / "COM10") << "";
  std::ofstream(extra / "ttyS0") << "";  // already a terminal name

  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const auto& d : platform::listSerialDevices(tty, extra.string())) {
    names.push_back(d.name);
    paths.push_back(d.path.string());
  }
  // Plain character order, not numeric: COM10 comes before COM2 because '1' sorts before '2', and
  // capitals come before small letters. ttyS0 appears once although both folders have it.
  EXPECT_EQ(names, (std::vector<std::string>{"COM10", "COM2", "ttyS0", "ttyS10", "ttyUSB0"}));
  // Entries of the extra folder keep their path there, while class entries become /dev/ plus the
  // name. For the doubled ttyS0 the /dev path wins.
  EXPECT_EQ(paths, (std::vector<std::string>{(extra / "COM10").string(), (extra / "COM2").string(),
                                             "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyUSB0"}));
  // A class folder that does not exist gives an empty list rather than an exception.
  EXPECT_TRUE(platform::listSerialDevices(root / "none", "").empty());
}

TEST(SerialDeviceListTest, TheMachinesPortsAreTerminalDevices) {
  // Runs on whatever the machine has; with no ports the loop body is skipped and the test passes.
  for (const auto& d : platform::listSerialDevices("/sys/class/tty", "")) {
    struct stat info {};
    EXPECT_EQ(stat(d.path.c_str(), &info), 0) << d.path;
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << d.path;
  }
}

}  // namespace
