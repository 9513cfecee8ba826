// Native frames in the real player on an X server of the test's own: the test page
// nativeframe.html lays frames of plain colours over itself, and at each of its steps
// this program reads the screen (XGetImage), types keys (XTest) and reads the player's
// log, then lets the page go on.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "support/wait_until.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// SetUpTestSuite gives this number to the test process and each test passes it to the player as
// --instance, so both sides work on the same instance. kTitle ends in it, and the window is found
// by that title.
constexpr char kInstance[] = "7";
const std::string kTitle = std::string("Velkor Signage Player #") + kInstance;

// Colours are 0xRRGGBB, the form pixel() returns. The three below must match the CSS colours SetUp
// hands to framePage. Any two of the four differ in some channel by far more than the 12 that
// sameColour allows, so no frame can be taken for another or for the page.
constexpr long kPage = 0x204060;
constexpr long kRed = 0xff0000;
constexpr long kBlue = 0x0000ff;
constexpr long kGreen = 0x00c000;

// A frame page of one colour that reports what it sees: messages, keys, the cef object.
std::string framePage(const char* colour) {
  // The raw string is cut in two so that the colour can be put into the style rule. A message's
  // cmd field picks an action; a message without one is just logged as GOT. The fields of a KEY
  // line are type, key, code, keyCode, charCode, shiftKey and isTrusted, and the tests match them
  // verbatim, so their order and spacing must stay. An empty code leaves two spaces in a row.
  return std::string(R"(<!doctype html>
<html><head><style>html, body { margin: 0; height: 100%; background: )") +
         colour + R"(; }</style></head>
<body><script>
  console.log('CEF ' + typeof window.cef + ' BRIDGE ' + typeof window.cefNativeBridge);
  window.addEventListener('message', (e) => {
    console.log('GOT ' + JSON.stringify(e.data));
    const cmd = e.data && e.data.cmd;
    if (cmd === 'reply') window.parent.postMessage({from: 'A'}, '*');
    if (cmd === 'hold') {
      window.addEventListener('beforeunload', (b) => { b.preventDefault(); b.returnValue = 'stay'; });
      console.log('HOLDING');
    }
    if (cmd === 'forge') window.cefNativeBridge.sendToParent('B', {forged: true}, '*');
    if (cmd === 'foreign') window.parent.postMessage({foreign: true}, 'https://evil.example');
    if (cmd === 'popup') {
      const w = window.open('');
      console.log('POPUP CEF ' + typeof (w && w.cef));
      if (w) w.close();
    }
  });
  for (const type of ['keydown', 'keyup'])
    document.addEventListener(type, (e) => console.log(
        'KEY ' + type + ' ' + JSON.stringify(e.key) + ' ' + e.code + ' ' + e.keyCode + ' ' +
        e.charCode + ' ' + e.shiftKey + ' ' + e.isTrusted));
</script></body></html>)";
}

// A page that tries to read the content origin: the campaigns folder's ten.txt and the
// live screenshot, by fetch and through a canvas. Each outcome is a "READ" console line.
constexpr char kReadPage[] = R"(<!doctype html><html><body><script>
  const report = (what, outcome) => console.log('READ ' + what + ' ' + outcome);
  (async () => {
    try {
      const r = await fetch('https://content/ten.txt', {cache: 'no-store'});
      report('ten', r.status + ' ' + await r.text());
    } catch (e) { report('ten', 'refused'); }
    try {
      const r = await fetch('https://content/screenshot', {cache: 'no-store'});
      report('screenshot', r.status + ' ' + (await r.arrayBuffer()).byteLength + ' bytes');
    } catch (e) { report('screenshot', 'refused'); }
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      try { g.getImageData(0, 0, 1, 1); report('pixels', 'read'); }
      catch (e) { report('pixels', 'refused'); }
    };
    image.onerror = () => report('pixels', 'no image');
    image.src = 'https://content/screenshot';
  })();
</script></body></html>
)";

// Loopback HTTP and HTTPS servers (the certificate self-signed): each request's path and
// User-Agent go to a log file, every path answers a small page; "allowed-page.html" holds
// an image of the same server, "read.html" is the page of read.html in the folder.
constexpr char kServerScript[] = R"PY(import http.server, ssl, sys, threading
folder = sys.argv[1]
log = open(folder + '/requests.log', 'a', buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.server.name + ' ' + self.path + '\t' + self.headers.get('User-Agent', '') + '\n')
        body = b'<!doctype html><html><body style="margin:0;background:#808080">'
        if self.path == '/read.html':
            body = open(folder + '/read.html', 'rb').read()
        elif self.path == '/allowed-page.html':
            body += b'<img src="/blocked.png">'
        if self.path != '/read.html':
            body += b'<p>page</p><script>addEventListener("message", (e) => { if (e.data && ' \
                    b'e.data.cmd === "width") parent.postMessage({width: innerWidth}, "*"); });' \
                    b'</script></body></html>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
plain = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
plain.name = 'http'
secure = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
secure.name = 'https'
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + '/cert.pem', folder + '/key.pem')
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for server in (plain, secure):
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(folder + '/ports.tmp', 'w') as out:
    out.write('%d %d' % (plain.server_address[1], secure.server_address[1]))
import os
os.rename(folder + '/ports.tmp', folder + '/ports')
threading.Event().wait()
)PY";

// The servers of kServerScript, run as a child process of the test.
class TestServers {
 public:
  // Makes the certificate, writes the script and the page, starts Python and waits for the port
  // numbers. Nothing is thrown on failure: the ports stay 0, and SetUp's check of http() reports
  // it.
  explicit TestServers(const std::filesystem::path& folder) : folder_(folder) {
    // The single quotes keep a folder name with spaces in one piece for the shell. As nobody
    // vouches for a self-signed certificate, a page from the https server loads only where
    // certificate errors are ignored, which the "options" step relies on.
    const std::string cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-keyout '" +
        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
        "' >/dev/null 2>&1";
    // Any status but 0 ends the constructor before a process exists, so pid_ keeps its -1 and the
    // destructor has nothing to stop.
    if (std::system(cert.c_str()) != 0)
      return;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the script is complete before Python is started on it.
    std::ofstream(folder / "servers.py") << kServerScript;
    std::ofstream(folder / "read.html") << kReadPage;
    const std::string script = (folder / "servers.py").string();
    const std::string root = folder.string();
    // posix_spawnp wants an array of non-const pointers that ends in a null one. The strings are
    // named locals because their buffers must live until the call has returned.
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(root.c_str()), nullptr};
    // The call returns an error number instead of setting errno, and pid_ cannot be relied on
    // after a failure, so it is put back to -1 here.
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The script writes ports.tmp and then renames it, so once "ports" exists it holds both
    // numbers. The loop also ends at the deadline, and at once if no child was started.
    while (pid_ > 0 && !std::filesystem::exists(folder / "ports") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(25ms);
    // The http port comes first, as in the script's format string. If the file is missing, the
    // reads fail and both members keep their 0.
    std::ifstream(folder / "ports") >> http_ >> https_;
  }
  ~TestServers() {
    // The test matters beyond tidiness: kill with a pid of -1 would signal every process this user
    // may signal.
    if (pid_ > 0) {
      // The script waits forever on an event, so it has to be killed; waitpid then collects it,
      // and no zombie is left behind.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int http() const { return http_; }
  int https() const { return https_; }
  // The requests seen so far, one "scheme path\tUser-Agent" line each.
  std::string requests() const {
    // The file is read afresh on each call. The script opens it line-buffered and logs a request
    // before answering it, so a page that has loaded is already in the result. A missing or empty
    // file gives an empty string.
    std::ifstream in(folder_ / "requests.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::filesystem::path folder_;
  // -1 stands for no child process, and the constructor and destructor both test for a value above
  // 0.
  pid_t pid_ = -1;
  int http_ = 0;
  int https_ = 0;
};

// A TCP port on the loopback address that nothing listens on.
int closedPort() {
  // Binding to port 0 makes the system pick a free port, and getsockname reads back which one. The
  // socket never listens and is closed before the return, so a connection to the port is refused.
  // The result is -1 if either call fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

// Compares channel by channel with a tolerance of 12. For instance 0xf40000 passes for 0xff0000,
// being 11 off in red, while 0xf20000 is 13 off and fails. The -1 of a failed pixel() has all its
// bits set and so counts as white, which matches none of the colours used here.
bool sameColour(long a, long b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(((a >> shift) & 0xff) - ((b >> shift) & 0xff)) > 12)
      return false;
  }
  return true;
}

// The state letter of process `pid` ("" when it is gone).
std::string processState(pid_t pid) {
  // The line looks like "123 (name) S 1 ...".
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return "";
  // The name in the parentheses may itself hold spaces and parentheses, so the last ')' is the one
  // that ends it; the state letter stands two characters further on.
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

class PlayerNativeFrameTest : public ::testing::Test {
 protected:
  // Runs once before the first test, and so before SetUp asks Path and Settings for anything.
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no player is started
    // without a display.
    ASSERT_TRUE(x_.open()) << "needs the test X server (DISPLAY)";
    folder_ = privatePlayerFolder("player-native-frame");
    // The pages are copied because the tests write among them: the configuration below and the
    // "go-" files of release(). In a copy, these cannot be left over for another test.
    std::filesystem::copy(outputDir() / "tests", folder_ / "tests",
                          std::filesystem::copy_options::recursive);
    pages_ = folder_ / "tests" / "cef-api" / "test";
    // GoogleTest makes a new fixture object for each test, so every test has servers and a request
    // log of its own, and they end with it.
    servers_ = std::make_unique<TestServers>(makeTempDir("native-frame-servers"));
    ASSERT_GT(servers_->http(), 0);
    // "https" and "httpsOther" lead to the same server and port, but the host names differ, which
    // makes them two origins to the browser.
    std::ofstream(pages_ / "nativeframe-config.json")
        << "{\"closedPort\": " << closedPort() << ", \"blueUrl\": \"file:///blue.html\""
        << ", \"http\": \"http://127.0.0.1:" << servers_->http() << "\""
        << ", \"https\": \"https://127.0.0.1:" << servers_->https() << "\""
        << ", \"httpsOther\": \"https://localhost:" << servers_->https() << "\""
        << ", \"httpPort\": " << servers_->http() << "}";
    // Files in this folder are what the frames reach under the host "content": red.html here is
    // the content/red.html of the player's log.
    std::filesystem::path campaigns = Path::getCampaignsFolderPath();
    std::filesystem::create_directories(campaigns);
    std::ofstream(campaigns / "red.html") << framePage("#ff0000");
    std::ofstream(campaigns / "blue.html") << framePage("#0000ff");
    std::ofstream(campaigns / "green.html") << framePage("#00c000");
    std::ofstream(campaigns / "read.html") << kReadPage;
    // Exactly ten characters with no newline after them, since the tests expect the text to be
    // followed directly by the end of the console line.
    std::ofstream(campaigns / "ten.txt") << "0123456789";
    // Tells the page the length of its history and its width.
    std::ofstream(campaigns / "state.html") << R"(<!doctype html><html><body><script>
  console.log('STATE PAGE ' + location.search);
  window.addEventListener('message', () => window.parent.postMessage(
      {history: history.length, width: window.innerWidth}, '*'));
</script></body></html>)";
    // Asks for the devices its query names and tells the page whether it got them.
    std::ofstream(campaigns / "media.html") << R"(<!doctype html><html><body><script>
  const wanted = decodeURIComponent(location.search.slice(1)).split('+');
  navigator.mediaDevices.getUserMedia({audio: wanted.includes('audio'),
                                       video: wanted.includes('video')})
      .then(() => 'granted', (e) => 'refused')
      .then((media) => window.parent.postMessage({media}, '*'));
</script></body></html>)";
    // A "0" left by an earlier run would look like a pass, so the setting starts from a value that
    // no check accepts.
    Settings::setString("test-exit-code", "unset");
  }

  // The colour at client point x, y of the player window.
  long pixel(int x, int y) {
    // Reading the root window gives what is on the screen at that spot, whichever window drew it,
    // so a native frame lying over the page is seen as a viewer would see it. window_ must be
    // filled in before this is called, because its corner is added to the point.
    XImage* image = XGetImage(x_.display(), DefaultRootWindow(x_.display()), window_.x + x,
                              window_.y + y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
      return -1;
    // The mask drops whatever the server keeps above the 24 colour bits. The value is taken before
    // the image is freed.
    long value = static_cast<long>(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return value;
  }
  // Waits until every point shows its colour; the failing point otherwise.
  void expectColours(const std::vector<std::tuple<int, int, long>>& points, const char* what) {
    // Declared outside the lambda so that the mismatches of the last attempt outlive the wait. The
    // wait's own result isn't needed: an empty string means that all the points were right.
    std::string wrong;
    waitUntil(
        [&] {
          // Each attempt starts from nothing, so all points have to be right in one and the same
          // pass, not one after another.
          wrong.clear();
          for (const auto& [px, py, colour] : points) {
            long seen = pixel(px, py);
            if (!sameColour(seen, colour)) {
              char text[96];
              std::snprintf(text, sizeof text, "(%d,%d) is %06lx, not %06lx; ", px, py, seen,
                            colour);
              wrong += text;
            }
          }
          return wrong.empty();
        },
        10s);
    EXPECT_EQ(wrong, "") << what;
  }
  // Waits for the page's step line.
  void reach(PlayerProcess& player, const std::string& step) {
    // The line is matched without its end, so "b-hidden" would also be found in "b-hidden-again".
    // That does no harm as long as the steps are awaited in the page's order, since the page stays
    // at each until it is released.
    ASSERT_TRUE(player.waitForLog("[Console] STEP " + step, 60s)) << step << "\n" << player.log();
  }
  // The file's existence is the signal. Checks that depend on what is on the screen have to come
  // before the call, because the page may change its frames right after it.
  void release(const std::string& step) { std::ofstream(pages_ / ("go-" + step)) << "go"; }

  // The symbol is turned into the physical key that carries it, and no modifier is added: for a
  // shifted character the caller has to hold Shift around the call. Xlib buffers requests, hence
  // the flush, and the pause keeps successive events apart.
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(x_.display(), XKeysymToKeycode(x_.display(), symbol), down, CurrentTime);
    XFlush(x_.display());
    std::this_thread::sleep_for(30ms);
  }
  void type(KeySym symbol) {
    key(symbol, true);
    key(symbol, false);
  }
  void click(int x, int y) {
    // Screen -1 means the one the pointer is on. The pointer is moved first because a button event
    // goes to whatever lies under it.
    XTestFakeMotionEvent(x_.display(), -1, window_.x + x, window_.y + y, CurrentTime);
    XTestFakeButtonEvent(x_.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x_.display(), 1, False, CurrentTime);
    XFlush(x_.display());
  }

  // The web process that holds the frame `uuid`'s browser, from the player's log.
  // The web process of the first frame of `uuid`. A browser identifier comes back when a
  // closed frame's view serves a later frame; each of its processes logs one line, so the
  // k-th frame on a view has the k-th process line of its identifier.
  static pid_t framePid(const std::string& log, const std::string& uuid) {
    // Returns -1 when the log has no creation line for the frame or no process line for it yet, so
    // callers that need the process check for a value above 0.
    std::smatch match;
    // The space after the uuid keeps "G1" from matching "G10". The uuid goes into the pattern
    // unescaped, so it has to be plain letters and digits. The double spaces are the log's own.
    std::regex created("OnAfterCreated - Browser ID:  (\\d+)  UUID:  " + uuid + " ");
    if (!std::regex_search(log, match, created))
      return -1;
    const std::string id = match[1].str();
    const auto createdAt = static_cast<size_t>(match.position(0));
    const std::string before = "OnAfterCreated - Browser ID:  " + id + "  UUID:";
    // Counts the earlier frames that had the same browser identifier. If identifier 5 served R1
    // and later R3, then for R3 one creation line lies before its own, the count is 1, and the
    // second "browser 5 in process" line is the one to take.
    size_t ordinal = 0;
    for (size_t at = log.find(before); at != std::string::npos && at < createdAt;
         at = log.find(before, at + 1))
      ++ordinal;
    const std::regex process("native frame browser " + id + " in process (\\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), process);
         it != std::sregex_iterator(); ++it) {
      // The comparison uses the value from before the decrement. At 0 the function returns, so the
      // unsigned count never wraps.
      if (ordinal-- == 0)
        return std::stoi((*it)[1].str());
    }
    return -1;
  }

  // The player's whole log when the test failed.
  struct LogOnFailure {
    // A reference, so the object must be declared after the player: locals are destroyed in
    // reverse order, and the log is then read while the player object still exists. The destructor
    // also runs when an ASSERT leaves the test early.
    PlayerProcess& player;
    ~LogOnFailure() {
      if (::testing::Test::HasFailure())
        std::cout << "player log:\n" << player.log();
    }
  };
  // The page's verdict once the player has ended.
  static void expectPassed(PlayerProcess& player) {
    // Has to follow the release of the last step, or the page would still be waiting and the
    // player would not end.
    std::optional<int> code = player.waitForExit(120s);
    ASSERT_TRUE(code.has_value()) << "the player did not end";
    // Two separate signs are required: the exit code the player stored over "unset", and the
    // page's own count of failed checks in the log.
    EXPECT_EQ(Settings::getString("test-exit-code"), "0");
    EXPECT_NE(player.log().find("\"failed\":0"), std::string::npos);
  }
  // The first line from `from` on that holds `text`, whole; empty when there is none.
  static std::string lineWith(const std::string& log, const std::string& text, size_t from = 0) {
    // `from` limits only where the search for the text starts; the returned line still begins
    // after the newline before the match, even if that lies ahead of `from`.
    const size_t at = log.find(text, from);
    if (at == std::string::npos)
      return "";
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    // With begin 10 and end 20 this takes 9 characters from position 11. On the first line begin
    // is npos, the greatest size_t, and end - begin - 1 wraps round to end itself, so the whole of
    // that line is taken from position 0.
    return log.substr(begin == std::string::npos ? 0 : begin + 1,
                      end == std::string::npos ? std::string::npos : end - begin - 1);
  }
  // The text after `text` to the end of its first line.
  static std::string after(const std::string& log, const std::string& text, size_t from = 0) {
    // "(none)" tells a missing line from one that ends right after the text, which gives an empty
    // string. In a failed comparison the two can thus be told apart.
    const std::string line = lineWith(log, text, from);
    return line.empty() ? "(none)" : line.substr(line.find(text) + text.size());
  }

  std::unique_ptr<TestServers> servers_;
  XServer x_;
  // Where the window was when the test last looked it up by title. Both pixel() and click() add
  // its corner to their coordinates, so a test fills it in once the window is viewable.
  XWindowState window_;
  std::filesystem::path folder_;
  std::filesystem::path pages_;
};

// Walks through the steps of the page in the page's own order: wait for a step, check the screen,
// the log or the server's requests, release it. A step added, renamed or moved here has to change
// in nativeframe.html too, or the two wait for each other until the timeout.
TEST_F(PlayerNativeFrameTest, FramesOverThePage) {
  // The fake-device switch makes Chromium offer an artificial camera and microphone, so asking for
  // them does not depend on the machine's hardware.
  PlayerProcess player(
      {std::string("--instance=") + kInstance, "--test-mode", "--use-fake-device-for-media-stream",
       "--test-url=https://player/test/nativeframe.html"},
      folder_);
  ASSERT_GT(player.pid(), 0);
  // The whole log once something failed.
  struct LogOnFailure {
    PlayerProcess& player;
    ~LogOnFailure() {
      if (::testing::Test::HasFailure())
        std::cout << "player log:\n" << player.log();
    }
  } logOnFailure{player};
  reach(player, "shown");
  // The window appears some time after the process starts, so it is looked up again on each
  // attempt; the last lookup stays in window_ for the colour checks.
  ASSERT_TRUE(waitUntil(
      [&] {
        window_ = x_.window(kTitle);
        return window_.viewable;
      },
      20s))
      << player.log();
  // Red in A, blue where B lies over it and beyond, the page outside both.
  expectColours({{150, 150, kRed},
                 {400, 300, kBlue},
                 {650, 450, kBlue},
                 {50, 50, kPage},
                 {150, 380, kRed},
                 {800, 150, kPage}},
                "A and B shown");
  const std::string log = player.log();
  EXPECT_NE(log.find("[Console] EVENT A loadstart"), std::string::npos);
  EXPECT_NE(log.find("[Console] EVENT B loadend"), std::string::npos);
  EXPECT_NE(log.find("converted file:// URL to content domain:  https://content/red.html"),
            std::string::npos);
  // Outside content sees no cef object, only the bridge.
  EXPECT_NE(log.find("[Console] [app-A] CEF undefined BRIDGE object"), std::string::npos) << log;
  release("shown");

  reach(player, "moved");
  // The bounds logged below put A at x 900 to 1200 and y 100 to 300, so (930,150) is now inside it
  // and its old place shows the page. (400,300) is still B's, which must not have moved along.
  expectColours({{150, 150, kPage}, {930, 150, kRed}, {400, 300, kBlue}}, "A moved");
  EXPECT_NE(player.log().find("[ProportionalPanel] Setting bounds:  900 100 300 200"),
            std::string::npos);
  release("moved");

  reach(player, "b-hidden");
  expectColours({{400, 300, kPage}, {650, 450, kPage}}, "B hidden by \"TRUE\"");
  release("b-hidden");
  reach(player, "b-shown");
  expectColours({{650, 450, kBlue}}, "B shown by NaN");
  release("b-shown");
  reach(player, "b-hidden-again");
  expectColours({{650, 450, kPage}}, "B hidden by 0.0");
  release("b-hidden-again");
  reach(player, "b-null");
  // B was hidden already, so the colour alone could not show that the call with null had arrived.
  // This line shows that it did and was turned down.
  EXPECT_NE(player.log().find("setVisibility: unsupported argument type:  1"), std::string::npos);
  expectColours({{650, 450, kPage}}, "B left hidden by null");
  release("b-null");

  reach(player, "messages");
  {
    const std::string messages = player.log();
    // Message 4 shows that delivery goes on although message 3 must not come through.
    EXPECT_NE(messages.find("[app-A] GOT {\"n\":1}"), std::string::npos) << messages;
    EXPECT_NE(messages.find("[app-A] GOT {\"n\":2}"), std::string::npos);
    EXPECT_NE(messages.find("[app-A] GOT {\"n\":4}"), std::string::npos);
    EXPECT_EQ(messages.find("[app-A] GOT {\"n\":3}"), std::string::npos);
    EXPECT_NE(messages.find("sendToParent refused: not from the main frame of UUID:  A"),
              std::string::npos);
    EXPECT_NE(messages.find("sendToParent for another target origin dropped:  "
                            "https://evil.example"),
              std::string::npos);
    // When window.open gives null, the frame logs "object", since that is the typeof null.
    // "undefined" therefore shows both that the window did open and that it has no cef object.
    EXPECT_NE(messages.find("[app-A] POPUP CEF undefined"), std::string::npos);
    // The "forge" command makes a frame call sendToParent under the id B. No message event may
    // reach the page in B's name because of it.
    EXPECT_EQ(messages.find("EVENT B message"), std::string::npos);
    EXPECT_NE(messages.find("[MediaPlayerRenderer] Failed to stringify message data"),
              std::string::npos);
  }
  release("messages");

  reach(player, "destroyed");
  {
    const pid_t pidB = framePid(player.log(), "B");
    ASSERT_GT(pidB, 0) << player.log();
    // The process needs some time to end. State "Z" counts as ended: the process is gone, and just
    // its entry waits for the parent to collect it.
    EXPECT_TRUE(waitUntil(
        [&] {
          const std::string state = processState(pidB);
          return state.empty() || state == "Z";
        },
        15s))
        << "the web process of B outlived its frame";
    expectColours({{400, 300, kPage}, {930, 150, kRed}}, "B destroyed");
    EXPECT_NE(player.log().find("[WebPlayerClient] OnBeforeClose - Browser ID:"),
              std::string::npos);
  }
  release("destroyed");

  reach(player, "refused");
  {
    const std::string refused = player.log();
    EXPECT_NE(refused.find("CEFNativeFrame element missing or invalid 'id' property"),
              std::string::npos);
    EXPECT_NE(refused.find("CEFNativeFrame element missing or invalid 'uri' property"),
              std::string::npos);
    EXPECT_NE(refused.find("Cannot create browser - missing parent_view or invalid rect"),
              std::string::npos);
    EXPECT_NE(refused.find("[MediaPlayerManager] No browser found for uuid:  C3"),
              std::string::npos);
    EXPECT_NE(refused.find("setGeometry browser not found for UUID:  C3"), std::string::npos);
    EXPECT_NE(refused.find("destroyNativeFrame - Player not found for uuid:  never"),
              std::string::npos);
    // Log texts are matched to the space: these lines have one space after "uuid:", the "No
    // browser found" line has two. That matters most where a text must be absent, because a
    // pattern with the wrong spacing is never found and the check passes without testing anything.
    EXPECT_EQ(refused.find("Browser created successfully uuid: C3"), std::string::npos);
    EXPECT_EQ(refused.find("Browser created successfully uuid: CA"), std::string::npos);
  }
  release("refused");

  reach(player, "replaced");
  // (930,150) lay inside the earlier A, so the page's colour there shows that the old frame is
  // gone and not merely covered by the new one.
  expectColours({{930, 150, kPage}, {200, 400, kGreen}}, "one A, the new one");
  EXPECT_NE(player.log().find("replacing the earlier frame of uuid: A"), std::string::npos);
  release("replaced");

  reach(player, "keys-in-a");
  // Keys sent through XTest go to whichever window has the X input focus, so the player's window
  // is made active first.
  x_.activate(kTitle);
  // A took the focus when it was shown last.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Typed anew on each attempt, as keys sent before the focus has settled are lost. The
        // letter may thus arrive several times, and so the checks look for a line and not for a
        // number of them. The final "true" marks a real key event, not one made by script.
        type(XK_a);
        return player.log().find("[app-A] KEY keyup \"a\" KeyA 65 0 false true") !=
               std::string::npos;
      },
      20s))
      << player.log();
  // With Shift held the line expected below has charCode 33, the "!", while key stays "1" and
  // keyCode 49.
  key(XK_Shift_L, true);
  type(XK_1);
  key(XK_Shift_L, false);
  type(XK_apostrophe);
  type(XK_F1);
  type(XK_Shift_R);
  // A has the focus, and the other frames get copies of its keys; the "false" at the end of a line
  // is isTrusted, which tells a copy from the real event. The copies arrive in their own time,
  // hence the wait for each line. A keydown carries the character (97 for "a"), a keyup 0. The
  // codes of the apostrophe and F1 are empty, which gives the double spaces.
  for (const char* line : {"[app-B] KEY keydown \"a\" KeyA 65 97 false false",
                           "[app-C] KEY keyup \"a\" KeyA 65 0 false false",
                           "[app-B] KEY keydown \"1\" Digit1 49 33 true false",
                           "[app-C] KEY keydown \"'\"  222 39 false false",
                           "[app-B] KEY keydown \"Unidentified\"  112 0 false false",
                           "[app-B] KEY keydown \"Shift\" ShiftLeft 16 0",
                           "[app-B] KEY keydown \"Shift\" ShiftRight 16 0"})
    EXPECT_TRUE(player.waitForLog(line, 10s)) << line << "\n" << player.log();
  {
    const std::string keys = player.log();
    // The focused frame must not get a copy of its own key, and the page must not see keys typed
    // into a frame. These checks stand after the waits, when B and C have already had their
    // copies.
    EXPECT_EQ(keys.find("[app-A] KEY keydown \"a\" KeyA 65 97 false false"), std::string::npos);
    EXPECT_EQ(keys.find("PAGEKEY"), std::string::npos);
    EXPECT_NE(keys.find("[MediaPlayerManager] WE HAVE A MATCH"), std::string::npos);
  }
  release("keys-in-a");

  reach(player, "keys-in-page");
  // This point belongs to the page and not to a frame, so the click moves the focus from A to the
  // page.
  click(50, 50);
  ASSERT_TRUE(waitUntil(
      [&] {
        type(XK_a);
        return player.log().find("PAGEKEY keyup a") != std::string::npos;
      },
      20s))
      << player.log();
  // With the focus in the page, A is one of the receivers as well: the very line that had to be
  // absent in the step before must now appear.
  for (const char* line : {"[app-A] KEY keydown \"a\" KeyA 65 97 false false",
                           "[app-B] KEY keyup \"a\" KeyA 65 0 false false",
                           "[app-C] KEY keydown \"a\" KeyA 65 97 false false"})
    EXPECT_TRUE(player.waitForLog(line, 10s)) << line << "\n" << player.log();
  release("keys-in-page");

  reach(player, "iframe-app");
  {
    const std::string apps = player.log();
    EXPECT_NE(apps.find("ONLOAD in app1"), std::string::npos) << apps;
    EXPECT_NE(apps.find("ONLOAD in app1 ?second"), std::string::npos);
    EXPECT_NE(apps.find("[WebPlayerLoadHandler] OnLoadError:  A  errorCode:"), std::string::npos);
  }
  release("iframe-app");

  // A's page has a beforeunload handler; its close still ends its web process.
  reach(player, "held");
  {
    // Shows that the handler was in place before the frame was closed; without it the step would
    // be an ordinary close.
    EXPECT_NE(player.log().find("[app-A] HOLDING"), std::string::npos);
    const pid_t pidA = framePid(player.log(), "A");
    EXPECT_TRUE(waitUntil(
        [&] {
          const std::string state = processState(pidA);
          return state.empty() || state == "Z";
        },
        15s))
        << "the web process of A outlived its frame";
  }
  release("held");

  reach(player, "options");
  {
    const std::string seen = servers_->requests();
    const std::string log = player.log();
    // The tab in most of these texts marks the end of the path. What counts is what reached the
    // server, not what the player logged about it.
    auto saw = [&](const std::string& request) { return seen.find(request) != std::string::npos; };
    EXPECT_TRUE(saw("http /allowed-page.html\t")) << seen;
    EXPECT_FALSE(saw("/blocked.png")) << "a main-frame image outside the pattern";
    EXPECT_TRUE(saw("http /after-reset.html\t"));
    EXPECT_FALSE(saw("/empty-list.html"));
    EXPECT_FALSE(saw("/string.html"));
    EXPECT_NE(log.find("'allowed' key is not a list, denying URL:"), std::string::npos);
    EXPECT_TRUE(saw("http /second-pattern.html\t"));
    EXPECT_NE(log.find("[WebPlayerClient] Empty pattern at index  0"), std::string::npos);
    EXPECT_FALSE(saw("/case.html")) << "patterns are case-sensitive";
    // The text runs from the scheme to the newline, so the User-Agent has to be exactly this, with
    // nothing added.
    EXPECT_TRUE(saw("http /ua.html\tVelkorTest/1.0\n")) << seen;
    // The position is kept so that the User-Agent checks look at this request's line alone; the
    // position must be valid before it goes into substr, hence the ASSERT.
    const size_t mobile = seen.find("http /mobile.html\t");
    ASSERT_NE(mobile, std::string::npos) << seen;
    const std::string agent = seen.substr(mobile, seen.find('\n', mobile) - mobile);
    EXPECT_NE(agent.find("(iPhone; CPU iPhone OS 16_6 like Mac OS X)"), std::string::npos) << agent;
    EXPECT_NE(agent.find(" Mobile/15E148 Safari/"), std::string::npos) << agent;
    const size_t plain = seen.find("http /empty-ua.html\t");
    ASSERT_NE(plain, std::string::npos);
    EXPECT_EQ(seen.substr(plain, seen.find('\n', plain) - plain).find("iPhone"), std::string::npos)
        << "an empty \"ua\" turns \"mode\" off";
    EXPECT_NE(log.find("Applied scale:  2"), std::string::npos);
    EXPECT_TRUE(saw("https /insecure.html\t"));
    EXPECT_NE(log.find("ignoring certificate error due to insecure option"), std::string::npos);
    // The script logs a request in do_GET, which runs after the TLS handshake. A connection given
    // up over the certificate therefore leaves no line.
    EXPECT_FALSE(saw("/secure.html"));
    EXPECT_NE(log.find("| Requested:  3  | Granted camera:  0  | Granted mic:  1"),
              std::string::npos);
  }
  release("options");

  std::optional<int> code = player.waitForExit(60s);
  ASSERT_TRUE(code.has_value()) << player.log();
  const std::string end = player.log();
  EXPECT_EQ(Settings::getString("test-exit-code"), "0") << end;
  EXPECT_NE(end.find("\"failed\":0"), std::string::npos) << end;
  // Can be judged only now that the player has ended, since the page could have been loaded at any
  // time before that.
  EXPECT_EQ(end.find("ONLOAD in app1 ?third"), std::string::npos);
  EXPECT_NE(end.find("[MediaPlayerManager] shutdown - clearing  1  active players"),
            std::string::npos);
  // The frame left to the shutdown took its web process with it.
  const pid_t pidZ = framePid(end, "Z");
  ASSERT_GT(pidZ, 0);
  // Stricter than the checks above: the player is gone, so the process has to vanish altogether,
  // and a zombie does not count.
  EXPECT_TRUE(waitUntil([&] { return processState(pidZ).empty(); }, 15s));
}

// Geometry values that are no 32-bit integer read as 0, "scale" values that are no usable
// number zoom as the rule says or not at all, and sources the engine will not load end in
// "loaderror", by create and by loadUrl alike.
TEST_F(PlayerNativeFrameTest, OddInputFromThePage) {
  PlayerProcess player({std::string("--instance=") + kInstance, "--test-mode",
                        "--test-url=https://player/test/nativeframe-input.html"},
                       folder_);
  ASSERT_GT(player.pid(), 0);
  LogOnFailure logOnFailure{player};
  reach(player, "geometry");
  ASSERT_TRUE(waitUntil(
      [&] {
        window_ = x_.window(kTitle);
        return window_.viewable;
      },
      20s));
  // The frame of x 1e300 lies at x 0.
  expectColours({{100, 350, kRed}, {150, 320, kRed}, {300, 350, kPage}, {100, 250, kPage}},
                "x 1e300 reads as 0");
  const std::string log = player.log();
  // The expected x as the log writes it. G10 and G12 are the greatest and the least 32-bit
  // integer, which still pass through unchanged.
  const struct {
    const char* uuid;
    const char* x;
  } geometryCases[] = {
      {"G1", "0"},    {"G2", "0"},           {"G3", "0"},  {"G4", "0"},
      {"G5", "0"},    {"G6", "0"},           {"G7", "0"},  {"G8", "0"},
      {"G9", "0"},    {"G10", "2147483647"}, {"G11", "0"}, {"G12", "-2147483648"},
      {"G13", "250"},
  };
  for (const auto& c : geometryCases) {
    SCOPED_TRACE(c.uuid);
    const std::string made = std::string("[MediaPlayerManager] createNativeFrame uuid: ") + c.uuid;
    // The added space keeps "G1" from finding the line of "G10". The position found here is also
    // the start for the searches below, so it must be valid.
    const size_t at = log.find(made + " ");
    ASSERT_NE(at, std::string::npos);
    // In the order x, y, width, height. With x 0 the frame covers x 0 to 200 and y 300 to 400,
    // which is why (100,350) was red above while (300,350) and (100,250) showed the page.
    const std::string rect = std::string(" ") + c.x + " 300 200 100";
    EXPECT_EQ(after(log, made, at), " geometry:" + rect);
    // Starting at this frame's own create line is what ties the rect to it, because the rect line
    // names no uuid; from the start of the log every case would find the rect of the first frame.
    EXPECT_EQ(after(log, "[MediaPlayerManager] createNativeFrame rect:", at), rect);
    EXPECT_NE(lineWith(log, "[MediaPlayerManager] Browser created successfully uuid: " +
                                std::string(c.uuid) + " "),
              "");
  }
  release("geometry");
  expectPassed(player);
  // Read again, as the earlier copy of the log ends at the geometry step.
  const std::string end = player.log();
  // A page's width in CSS pixels shrinks as its zoom grows. Measured against the 300 of S1, 150
  // means twice the zoom, 60 five times and 1200 a quarter. The newline keeps 60 from matching
  // 600.
  for (const char* line : {"[Console] CASE S1 width 300\n", "[Console] CASE S2 width 60\n",
                           "[Console] CASE S3 width 1200\n", "[Console] CASE S4 width 60\n",
                           "[Console] CASE S5 width 1200\n", "[Console] CASE S6 width 150\n",
                           "[Console] CASE S7 width 1200\n"})
    EXPECT_NE(end.find(line), std::string::npos) << line;
  EXPECT_NE(end.find("[WebPlayerClient] scale is not a number, zoom left as it is\n"),
            std::string::npos);
  EXPECT_EQ(end.find("Applied scale:  nan"), std::string::npos);
  // The quotation marks are part of the console line.
  const std::string refused = "\"Not allowed to load this address or port\"";
  for (const char* how : {"create", "loadUrl"}) {
    SCOPED_TRACE(how);
    const std::string suffix = std::string("-") + how + " ";
    // after() returns everything up to the end of the line, so the comparison also fixes the order
    // of the events and rules out a further one, such as a loadend after the error.
    EXPECT_EQ(after(end, "[Console] CASE R1" + suffix), "loadstart, loaderror " + refused);
    EXPECT_EQ(after(end, "[Console] CASE R2" + suffix), "loadstart, loaderror " + refused);
    EXPECT_EQ(after(end, "[Console] CASE R3" + suffix), "loadstart, loaderror " + refused);
    EXPECT_EQ(after(end, "[Console] CASE R4" + suffix),
              "loadstart, loaderror \"The URL can\u2019t be shown\"");
    EXPECT_EQ(after(end, "[Console] CASE R5" + suffix),
              "loadstart, loaderror \"FTP URLs are disabled\"");
    EXPECT_EQ(after(end, "[Console] CASE R6" + suffix),
              "loadstart, loaderror \"Could not connect to 127.0.0.1: Connection refused\"");
  }
  EXPECT_NE(end.find("[Console] CASE B1 loadstart, loadend\n"), std::string::npos);
  EXPECT_NE(end.find("[Console] CASE B2 loadstart, loadend\n"), std::string::npos);
}

// Past the number of frames the player keeps at once a create is refused with an error
// event and the player goes on; a frame destroyed makes room for a new one.
TEST_F(PlayerNativeFrameTest, FramesBeyondTheLimitAreRefused) {
  // Goes to the page in its query. The expected texts below spell out 32 themselves, so a new
  // limit has to be changed there too.
  constexpr int kLimit = 32;
  PlayerProcess player(
      {std::string("--instance=") + kInstance, "--test-mode",
       "--test-url=https://player/test/nativeframe-limit.html?" + std::to_string(kLimit)},
      folder_);
  ASSERT_GT(player.pid(), 0);
  LogOnFailure logOnFailure{player};
  // The long limit covers the loading of all the frames that come before this last case.
  ASSERT_TRUE(player.waitForLog("[Console] CASE X2 ", 300s));
  expectPassed(player);
  const std::string log = player.log();
  const std::string text = "\"Too many native frames: at most 32 can exist at once\"";
  EXPECT_NE(log.find("[Console] CASE all 32 loaded\n"), std::string::npos);
  // The search text stops right after "loaderror", so the result starts with the space that
  // follows it.
  EXPECT_EQ(after(log, "[Console] CASE X1 loaderror"), " " + text);
  EXPECT_EQ(after(log, "[Console] CASE F0 again "), "loadstart, loadend");
  EXPECT_EQ(after(log, "[Console] CASE X1 after a destroy "), "loadstart, loadend");
  EXPECT_EQ(after(log, "[Console] CASE X2 "), "loaderror " + text);
  const std::string refusal = "[MediaPlayerManager] Too many native frames, refusing uuid: ";
  EXPECT_EQ(after(log, refusal), "X1 (at most 32)");
  // Starting one character past the first refusal makes the search find the second.
  EXPECT_EQ(after(log, refusal, log.find(refusal) + 1), "X2 (at most 32)");
  size_t refusals = 0;
  for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
    ++refusals;
  // X1 is created twice, but the second time a frame has been destroyed before it, so just its
  // first try and X2 may be refused.
  EXPECT_EQ(refusals, 2u);
  EXPECT_NE(log.find("[MediaPlayerManager] No browser found for uuid:  X2"), std::string::npos);
}

// Frames made and destroyed one after another each start as a new frame, whatever the one
// before had (a zoom, a second document, the frame scripts), and each one's web process
// ends with it.
TEST_F(PlayerNativeFrameTest, EachFrameStartsAfresh) {
  PlayerProcess player({std::string("--instance=") + kInstance, "--test-mode",
                        "--test-url=https://player/test/nativeframe-reuse.html"},
                       folder_);
  ASSERT_GT(player.pid(), 0);
  LogOnFailure logOnFailure{player};
  // Each closed browser logs one such line, and they are counted below instead of matched by
  // identifier, because an identifier can come back.
  const std::string closedLine = "[WebPlayerClient] OnBeforeClose - Browser ID:";
  size_t closed = 0;
  const std::vector<std::string> ids = {"R1", "R2", "R3", "R4", "R5", "R6"};
  for (const std::string& id : ids) {
    ASSERT_TRUE(player.waitForLog("[Console] STEP closed-" + id + "\n", 60s)) << id;
    ++closed;
    const pid_t pid = framePid(player.log(), id);
    ASSERT_GT(pid, 0) << id;
    EXPECT_TRUE(waitUntil(
        [&] {
          const std::string state = processState(pid);
          return state.empty() || state == "Z";
        },
        15s))
        << "the web process of " << id << " outlived its frame";
    // The next frame comes once this one's browser has closed.
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::string log = player.log();
          size_t count = 0;
          for (size_t at = log.find(closedLine); at != std::string::npos;
               at = log.find(closedLine, at + 1))
            ++count;
          // After the n-th frame at least n browsers must have closed.
          return count >= closed;
        },
        15s))
        << id;
    // Releasing only after the close matters for the last check of this test: a frame made while
    // the earlier browser is still closing could not take over its view.
    release("closed-" + id);
  }
  expectPassed(player);
  const std::string log = player.log();
  std::set<std::string> browsers;
  for (const std::string& id : ids) {
    // The query is empty, so a space and the newline follow directly: every frame began with the
    // plain page and not with the "?second" document that R1 went on to.
    EXPECT_NE(log.find("[Console] [app-" + id + "] STATE PAGE \n"), std::string::npos) << id;
    // A doubled prefix is the sign that frame scripts of an earlier frame on the same view are
    // still at work beside the new ones.
    EXPECT_EQ(log.find("[app-" + id + "] [app-"), std::string::npos) << id;
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(log, match, std::regex("Browser ID:  (\\d+)  UUID:  " + id + " ")));
    // The set drops repeated identifiers: six frames served by two views leave two entries, which
    // is less than six. Six entries would mean that nothing was reused and that the checks above
    // had tested fresh views alone.
    browsers.insert(match[1].str());
  }
  EXPECT_NE(log.find("[Console] [app-R1] STATE PAGE ?second\n"), std::string::npos);
  EXPECT_EQ(log.find("CRITICAL"), std::string::npos);
  // A view served more than one of the frames (its browser identifier came back with it).
  EXPECT_LT(browsers.size(), ids.size()) << "no frame reused a view: the case did not arise";
}

// A page of another origin in a native frame reads nothing of the content origin, neither
// a campaign file nor the live screenshot; a frame page of the content origin itself and
// the player page read them as before.
TEST_F(PlayerNativeFrameTest, OtherOriginsInFramesCannotReadTheContentOrigin) {
  PlayerProcess player({std::string("--instance=") + kInstance, "--test-mode",
                        "--test-url=https://player/test/nativeframe-read.html"},
                       folder_);
  ASSERT_GT(player.pid(), 0);
  LogOnFailure logOnFailure{player};
  // In these lines app-R is the frame of the other origin and app-S the one of the content origin.
  // "pixels refused" says more than a failed load, which would read "no image": the picture was
  // drawn, but the canvas would not give its pixels out.
  for (const char* line :
       {"[Console] [app-R] READ ten refused\n", "[Console] [app-R] READ screenshot refused\n",
        "[Console] [app-R] READ pixels refused\n", "[Console] [app-S] READ ten 200 0123456789\n",
        "[Console] [app-S] READ pixels read\n", "[Console] PAGE ten 200 0123456789\n"})
    EXPECT_TRUE(player.waitForLog(line, 60s)) << line;
  // The size of the screenshot is not known beforehand, so the wait is for the fixed part of the
  // line, and the number is looked at afterwards.
  ASSERT_TRUE(player.waitForLog("[Console] [app-S] READ screenshot 200 ", 60s));
  const std::string size = after(player.log(), "[Console] [app-S] READ screenshot 200 ");
  EXPECT_NE(size, "0 bytes");
  EXPECT_NE(size.find(" bytes"), std::string::npos) << size;
  // The page holds its frames until here, so they are not closed while their lines are still
  // awaited.
  release("read");
  expectPassed(player);
}

// A thousand frames made, loaded and destroyed, one at a time and in rounds of up to 32,
// by a page that had been idle for seconds: the player page's own web process stays, and
// the page answers after each hundred.
TEST_F(PlayerNativeFrameTest, AThousandFramesLeaveThePageAlone) {
  constexpr int kFrames = 1000;
  PlayerProcess player(
      {std::string("--instance=") + kInstance, "--test-mode",
       "--test-url=https://player/test/nativeframe-churn.html?" + std::to_string(kFrames)},
      folder_);
  ASSERT_GT(player.pid(), 0);
  LogOnFailure logOnFailure{player};
  // Ten rounds, from 100 to 1000, each with its own time limit, so a page that stops answering is
  // noticed within its round.
  for (int round = 100; round <= kFrames; round += 100) {
    const std::string step = "round-" + std::to_string(round);
    // Without the newline "ROUND 100" would also be found in "ROUND 1000".
    ASSERT_TRUE(player.waitForLog("[Console] ROUND " + std::to_string(round) + "\n", 120s)) << step;
    release(step);
  }
  expectPassed(player);
  const std::string log = player.log();
  // Searched after the player has ended, so the whole run is covered, its shutdown included.
  for (const char* line : {"[SignagePlayerClient] Main renderer process died",
                           "[SignagePlayerClient] Sub-renderer process died",
                           "[SignagePlayerClient] Render process died", "paint stalled"})
    EXPECT_EQ(log.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace velkor::test
