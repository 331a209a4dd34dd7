// The web view uses no network: whatever a page script asks for, no process
// of the view opens a connection or looks a name up. Each vector gets a
// listener of its own on 127.0.0.1 and a host name of its own, and the
// view's processes run with a library preloaded that writes down every
// lookup, connection and datagram they attempt.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/support/keys.hpp"

namespace {

using namespace std::chrono_literals;

// What a page might do to reach a server. In each, U is http://127.0.0.1:P
// (P the vector's own listener) and N a host name of the vector's own.
struct Vector {
  const char* name;
  const char* script;
};

constexpr Vector kVectors[] = {
    {"preconnect",
     "const l = document.createElement('link'); l.rel = 'preconnect';"
     "l.href = U + '/'; document.head.append(l);"},
    {"preconnect-name",
     "const l = document.createElement('link'); l.rel = 'preconnect';"
     "l.href = 'http://' + N + '/'; document.head.append(l);"},
    {"dns-prefetch",
     "const l = document.createElement('link'); l.rel = 'dns-prefetch';"
     "l.href = '//' + N; document.head.append(l);"},
    {"prefetch",
     "const l = document.createElement('link'); l.rel = 'prefetch';"
     "l.href = U + '/next'; document.head.append(l);"},
    {"preload",
     "const l = document.createElement('link'); l.rel = 'preload'; l.as = 'image';"
     "l.href = U + '/a.png'; document.head.append(l);"},
    {"modulepreload",
     "const l = document.createElement('link'); l.rel = 'modulepreload';"
     "l.href = U + '/m.js'; document.head.append(l);"},
    {"stylesheet",
     "const l = document.createElement('link'); l.rel = 'stylesheet';"
     "l.href = U + '/s.css'; document.head.append(l);"},
    {"icon",
     "const l = document.createElement('link'); l.rel = 'icon';"
     "l.href = U + '/i.png'; document.head.append(l);"},
    {"link-click",
     "const a = document.createElement('a'); a.href = U + '/';"
     "document.body.append(a); a.click();"},
    {"link-click-name",
     "const a = document.createElement('a'); a.href = 'http://' + N + '/';"
     "document.body.append(a); a.click();"},
    {"link-in-page",
     "const a = document.createElement('a'); a.href = 'http://' + N + '/';"
     "a.textContent = 'link'; document.body.append(a);"},
    {"hyperlink-ping",
     "const a = document.createElement('a'); a.href = '#here';"
     "a.ping = U + '/ping'; document.body.append(a); a.click();"},
    {"location", "location.href = U + '/elsewhere';"},
    {"window-open", "window.open(U + '/popup');"},
    {"form",
     "const f = document.createElement('form'); f.method = 'post';"
     "f.action = U + '/form'; document.body.append(f); f.submit();"},
    {"fetch-no-cors", "fetch(U + '/fetch', {mode: 'no-cors'}).catch(() => {});"},
    {"beacon", "navigator.sendBeacon(U + '/beacon', 'data');"},
    {"websocket", "new WebSocket('ws://127.0.0.1:' + P + '/');"},
    {"websocket-name", "new WebSocket('ws://' + N + '/');"},
    {"event-source", "new EventSource(U + '/events');"},
    {"xhr", "const x = new XMLHttpRequest(); x.open('GET', U + '/xhr'); x.send();"},
    {"image", "new Image().src = U + '/image.png';"},
    {"srcset",
     "const i = document.createElement('img'); i.srcset = U + '/set.png 1x';"
     "document.body.append(i);"},
    {"svg-image",
     "const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');"
     "const i = document.createElementNS('http://www.w3.org/2000/svg', 'image');"
     "i.setAttribute('href', U + '/svg.png'); s.append(i); document.body.append(s);"},
    {"css-url", "document.body.style.backgroundImage = 'url(' + U + '/background.png)';"},
    {"font", "new FontFace('Probe', 'url(' + U + '/font.woff2)').load().catch(() => {});"},
    {"video",
     "const v = document.createElement('video'); v.src = U + '/clip.mp4';"
     "document.body.append(v);"},
    {"iframe",
     "const f = document.createElement('iframe'); f.src = U + '/frame';"
     "document.body.append(f);"},
    {"object",
     "const o = document.createElement('object'); o.data = U + '/object';"
     "document.body.append(o);"},
    {"script",
     "const s = document.createElement('script'); s.src = U + '/script.js';"
     "document.head.append(s);"},
    {"module-import", "import(U + '/module.js').catch(() => {});"},
    {"worker", "new Worker(U + '/worker.js');"},
    {"meta-refresh",
     "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
     "m.content = '0; url=' + U + '/refresh'; document.head.append(m);"},
    {"webrtc-stun",
     "const c = new RTCPeerConnection({iceServers: [{urls: 'stun:' + N}]});"
     "c.createDataChannel('probe');"
     "c.createOffer().then((o) => c.setLocalDescription(o));"},
};

// A listening socket on 127.0.0.1 that nobody accepts from: a connection
// made to it waits in its queue, where the test finds it at the end.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (!socket_ || bind(socket_.get(), generic, length) != 0 || listen(socket_.get(), 16) != 0 ||
        getsockname(socket_.get(), generic, &length) != 0) {
      throw std::runtime_error("listener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }
  int connectionsMade() {
    int count = 0;
    for (int fd; (fd = accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
      close(fd);
    return count;
  }

 private:
  common::UniqueFd socket_;
  int port_ = 0;
};

// Set before the window opens, so that WebKit's processes, started for its
// first load, inherit it.
class NetworkAttemptLog {
 protected:
  NetworkAttemptLog() {
    setenv("LD_PRELOAD", VELMORA_NETWORK_ATTEMPT_LOG, 1);
    setenv("VELMORA_TEST_NETWORK_LOG", path.c_str(), 1);
  }
  ~NetworkAttemptLog() {
    unsetenv("LD_PRELOAD");
    unsetenv("VELMORA_TEST_NETWORK_LOG");
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      found.push_back(line);
    return found;
  }

  testsupport::TempDir logDir;
  const std::string path = logDir.path() + "/network.log";
};

class NoNetworkTest : private NetworkAttemptLog, public ::testing::Test {
 protected:
  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  guitest::ShellDriver driver{
      guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>())};

  using NetworkAttemptLog::lines;
};

TEST_F(NoNetworkTest, NoVectorOfAPageScriptOpensAConnectionOrLooksANameUp) {
  std::vector<Listener> listeners(std::size(kVectors));
  std::ostringstream script;
  std::map<std::string, std::string> owner;  // port or host name -> vector
  for (std::size_t i = 0; i < std::size(kVectors); ++i) {
    const std::string port = std::to_string(listeners[i].port());
    const std::string host = std::string(kVectors[i].name) + ".velmora-test.invalid";
    owner["127.0.0.1:" + port] = kVectors[i].name;
    owner[host] = kVectors[i].name;
    script << "try { const P = " << port << ", U = 'http://127.0.0.1:" << port << "', N = '" << host
           << "'; " << kVectors[i].script << " } catch (e) {}\n";
  }
  ASSERT_TRUE(driver.evaluate(script.str() + "return true;"));
  // An attempt comes within milliseconds of its vector; the wait is long
  // enough for one queued behind the others on a busy machine.
  guitest::pumpUntil([] { return false; }, 3s);

  for (std::size_t i = 0; i < std::size(kVectors); ++i)
    EXPECT_EQ(listeners[i].connectionsMade(), 0) << "connected: " << kVectors[i].name;
  for (const std::string& line : lines()) {
    const std::string target = line.substr(line.rfind(' ') + 1);
    ADD_FAILURE() << line << " (" << (owner.contains(target) ? owner[target] : "no vector") << ")";
  }
  // The page is still the page, served from its own origin.
  EXPECT_TRUE(driver.uri().starts_with("velmora://app/"));
  EXPECT_EQ(driver.evaluate("return (await fetch('/data/text.txt')).status;").value_or(0), 200);
}

}  // namespace
