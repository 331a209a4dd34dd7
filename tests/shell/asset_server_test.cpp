/*
 * Checks how the asset server turns requests into responses, using a small embedded tree built in
 * memory and no network. The fixture builds the tree first and the server from it, and most tests
 * then send one request through get or answer and compare status, body and headers. Other tests
 * create servers over trees of their own to check how the root is chosen and how sniffed types are
 * cached, and one calls the script insertion directly. Refusals are written to standard error, so
 * tests that expect them capture that descriptor before asking.
 */
#include "shell/assets/asset_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets/index_document.hpp"
#include "tests/support/captured_fd.hpp"

namespace {

// Returns a view, not a copy, so the text must outlive whatever holds the result. Literals and the
// constants below do. A literal passed directly ends at its first zero byte, which is why data
// with zeros is built as a std::string of given length.
common::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text(common::ByteView data) {
  return {data.begin(), data.end()};
}

// Compares names exactly, case included, and returns the first match. A missing header gives an
// empty string, so the range cases can expect "" where no Content-Range should be sent.
std::string header(const shell::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\">\n"
    "    <script type=\"module\" crossorigin src=\"/assets/index-Bx1.js\"></script>\n"
    "    <link rel=\"stylesheet\" crossorigin href=\"/assets/index-Cz2.css\">\n"
    "  </head>\n  <body><div id=\"app\"></div></body>\n</html>\n";
constexpr std::string_view kScript = "console.log('page')";
constexpr std::string_view kDigits = "0123456789";
// Both binary samples are a real format signature of 8 bytes and 40 bytes of filler, 48 in all.
// The explicit length keeps the zero bytes in the signature, and the equal sizes matter to the
// cache test at the end.
const std::string kWoff2 = std::string("wOF2\0\1\0\0", 8) + std::string(40, '\x7f');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');

// The tags follow the order in which make passes the scripts, with nothing between them.
const std::string kScriptTags =
    "<script src=\"/.velmora/runtime.js\"></script><script src=\"/.velmora/bindings.js\"></script>";

class AssetServerTest : public ::testing::Test {
 protected:
  // The root is frontend/dist, since its index.html has a shorter path than the one in sub. Files
  // without an extension can be typed only by their content, secret.txt lies just outside the
  // root, and the tree's own .velmora/runtime.js competes with the shell's script of the same
  // path.
  AssetServerTest()
      : tree({
            {"frontend/dist/index.html", bytes(kIndex)},
            {"frontend/dist/assets/index-Bx1.js", bytes(kScript)},
            {"frontend/dist/assets/index-Cz2.css", bytes("body{}")},
            {"frontend/dist/assets/logo-D3.svg", bytes("<svg/>")},
            {"frontend/dist/assets/nunito-latin-E4.woff2", bytes(kWoff2)},
            {"frontend/dist/assets/font-without-extension", bytes(kWoff2)},
            {"frontend/dist/assets/picture", bytes(kPng)},
            {"frontend/dist/assets/notes", bytes("hello world\n")},
            {"frontend/dist/assets/page", bytes("<!DOCTYPE html><html><body>x</body></html>")},
            {"frontend/dist/assets/blob", bytes("\x01\x02\x03\xfe\xff")},
            {"frontend/dist/digits.txt", bytes(kDigits)},
            {"frontend/dist/sub/index.html", bytes("<p>sub</p>")},
            {"frontend/secret.txt", bytes("outside the root")},
            {"frontend/dist/.velmora/runtime.js", bytes("page asset in the shell's directory")},
        }),
        server(make()) {}

  shell::AssetServer make() {
    auto created = shell::AssetServer::create(
        tree, {{"/.velmora/runtime.js", "runtime"}, {"/.velmora/bindings.js", "bindings"}});
    EXPECT_TRUE(created) << created.error().message();
    return std::move(*created);
  }

  // Sends a GET for the host the server accepts. The path goes in raw, so escapes, dots, queries
  // and fragments are left for the server to handle.
  shell::AssetResponse get(std::string path, std::string range = {}) const {
    return server.answer(
        {.method = "GET", .host = "app", .path = std::move(path), .range = std::move(range)});
  }

  // The tree must stay declared before the server: members are initialised in this order, and make
  // reads the tree to create the server.
  shell::AssetTree tree;
  shell::AssetServer server;
};

TEST(AssetRootTest, ShortestIndexPathDecides) {
  struct Case {
    std::vector<std::string_view> paths;
    std::string_view root;
  };
  // Length decides, not depth or position in the list. In the second case x/index.html has 12
  // characters and zz/index.html 13, so the root is x although it comes last. An index.html at the
  // top gives an empty root.
  const Case cases[] = {
      {{"frontend/dist/sub/index.html", "frontend/dist/index.html", "frontend/x.js"},
       "frontend/dist"},
      {{"a/b/c/index.html", "x/y/index.html", "zz/index.html", "x/index.html"}, "x"},
      {{"deep/er/index.html", "index.html"}, ""},
      {{"frontend/dist/notindex.html", "frontend/index.html"}, "frontend"},
  };
  for (const auto& c : cases) {
    std::vector<shell::AssetFile> files;
    for (std::string_view path : c.paths) {
      files.push_back({path, bytes("<html></html>")});
    }
    shell::AssetTree tree(std::move(files));
    auto server = shell::AssetServer::create(tree, {});
    ASSERT_TRUE(server);
    EXPECT_EQ(server->root(), c.root);
  }
}

TEST(AssetRootTest, TreeWithoutIndexIsRefused) {
  // The name must be index.html as a whole; myindex.html merely ends that way and doesn't count.
  shell::AssetTree tree({{"frontend/dist/app.js", bytes("x")}, {"frontend/dist/myindex.html", {}}});
  auto server = shell::AssetServer::create(tree, {});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "no index.html in the embedded directory \"frontend/dist\"");
}

TEST_F(AssetServerTest, DocumentHasTheShellScriptsFirstInHead) {
  // Four spellings of one document: the query and fragment are dropped, and the dot segments are
  // resolved before the lookup.
  for (const char* path : {"/", "/index.html", "/./index.html?v=1", "/assets/../index.html#top"}) {
    SCOPED_TRACE(path);
    shell::AssetResponse response = get(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
    std::string document = text(response.body);
    std::size_t head = document.find("<head>");
    // Stops here if the tag is missing, because the next line computes an offset from its
    // position; 6 is the length of "<head>".
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(document.substr(head + 6, kScriptTags.size()), kScriptTags);
    EXPECT_LT(document.find(kScriptTags), document.find("type=\"module\""));
    // Pins only the directives named here, so others can be added to the policy without changing
    // this test.
    std::string policy = header(response, "Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  }
}

// Any embedded file the view shows as a document (a stray HTML page, an
// SVG) runs with the bridge's rights unless its own response limits it.
TEST_F(AssetServerTest, EveryResponseCarriesTheContentSecurityPolicy) {
  const std::string policy = header(get("/"), "Content-Security-Policy");
  ASSERT_FALSE(policy.empty());
  // Fields are method, host, path and range. Besides plain files, the list draws a partial answer
  // (206), an unsatisfiable range (416), a missing file (404) and the refusals 400, 403 and 405,
  // because error responses are built on other paths than files are.
  const shell::AssetRequest requests[] = {
      {"GET", "app", "/index.html", ""},
      {"GET", "app", "/.velmora/runtime.js", ""},
      {"GET", "app", "/assets/index-Bx1.js", ""},
      {"GET", "app", "/assets/logo-D3.svg", ""},
      {"GET", "app", "/assets/page", ""},
      {"GET", "app", "/sub/", ""},
      {"GET", "app", "/digits.txt", "bytes=2-4"},
      {"GET", "app", "/digits.txt", "bytes=10-"},
      {"GET", "app", "/missing.html", ""},
      {"POST", "app", "/", ""},
      {"GET", "evil.example", "/", ""},
      {"GET", "app", "/assets", ""},
      {"GET", "app", "/a%zzb", ""},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method + " " + request.host + request.path + " " + request.range);
    // Some of these requests are refused and logged; the text is captured and dropped, as
    // RefusalsAreLogged checks the wording.
    testsupport::CapturedFd err(STDERR_FILENO);
    const shell::AssetResponse response = server.answer(request);
    err.text();
    int count = 0;
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Security-Policy") {
        ++count;
        EXPECT_EQ(value, policy);
      }
    }
    // Counting catches a response without the policy as well as one that carries it twice, which
    // comparing the value alone would miss.
    EXPECT_EQ(count, 1) << "status " << response.status;
  }
}

TEST(IndexDocumentTest, ScriptsGoWhereTheParserOpensTheHead) {
  const std::vector<std::string> paths = {"/r.js", "/b.js"};
  const std::string tags = "<script src=\"/r.js\"></script><script src=\"/b.js\"></script>";
  struct Case {
    std::string_view document;
    std::string expected;
  };
  // A plain search for "<head>" would fail here. The first case has capitals and a quoted ">" that
  // doesn't end the tag, the second a head inside a comment, the third a header element that only
  // starts alike. Without a head tag the scripts go where a parser would open one itself: after
  // the html tag or doctype, or at the very start.
  const Case cases[] = {
      {"<html><HEAD data-x=\"a>b\"><title>t</title></HEAD></html>",
       "<html><HEAD data-x=\"a>b\">" + tags + "<title>t</title></HEAD></html>"},
      {"<html><!-- <head> --><head><meta charset=utf-8></head>",
       "<html><!-- <head> --><head>" + tags + "<meta charset=utf-8></head>"},
      {"<html><header>x</header></html>", "<html>" + tags + "<header>x</header></html>"},
      {"<!DOCTYPE html><title>t</title>", "<!DOCTYPE html>" + tags + "<title>t</title>"},
      {"<p>bare</p>", tags + "<p>bare</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::insertHeadScripts(c.document, paths), c.expected);
  }
}

TEST_F(AssetServerTest, ShellScriptsAreServedFromTheirOwnDirectory) {
  // The tree holds a file at this path with other content, so the body "runtime" shows that the
  // shell's script wins over the page's.
  shell::AssetResponse runtime = get("/.velmora/runtime.js");
  EXPECT_EQ(runtime.status, 200);
  EXPECT_EQ(runtime.contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(text(runtime.body), "runtime");
  EXPECT_EQ(text(get("/.velmora/bindings.js").body), "bindings");
}

TEST_F(AssetServerTest, PathsAreCleanedAndNeverLeaveTheRoot) {
  struct Case {
    const char* path;
    int status;
    std::string_view body;
  };
  // Escapes are decoded before the path is cleaned, so %2F separates and %2e%2e climbs like plain
  // dots. In the third case x/.. cancels out and the doubled slash collapses, leaving
  // /assets/index-Bx1.js. Climbing above the root ends in 404, although frontend/secret.txt is in
  // the tree. A trailing slash asks for a directory's index.html: sub has one, assets doesn't.
  const Case cases[] = {
      {"/assets/index-Bx1.js", 200, kScript},
      {"/assets//index-Bx1.js", 200, kScript},
      {"//assets/./x/../index-Bx1.js?v=2", 200, kScript},
      {"/%61ssets/index%2DBx1.js", 200, kScript},
      {"/assets%2Findex-Bx1.js", 200, kScript},
      {"/../secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/assets/%2E%2E/%2e%2e/%2e%2e/secret.txt", 404, ""},
      {"/..%2f..%2fsecret.txt", 404, ""},
      {"/missing.js", 404, ""},
      {"/assets/", 404, ""},
      {"/assets/index-Bx1.js/", 404, ""},
      {"/sub/", 200, "<p>sub</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    shell::AssetResponse response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(text(response.body), c.body);
  }
}

TEST_F(AssetServerTest, RefusalsAreLogged) {
  struct Case {
    shell::AssetRequest request;
    int status;
    std::string log;
  };
  // HEAD is refused like POST. A directory named without its slash gives 403, where /assets/ gives
  // 404 and no entry here. The log shows the path as it was sent, with its escapes still in place.
  const Case cases[] = {
      {{"POST", "app", "/", ""}, 405, "ERR | refused POST request for /\n"},
      {{"HEAD", "app", "/digits.txt", ""}, 405, "ERR | refused HEAD request for /digits.txt\n"},
      {{"GET", "evil.example", "/", ""}, 403, "ERR | refused request for host 'evil.example'\n"},
      {{"GET", "app", "/assets", ""}, 403, "ERR | refused request for directory /assets\n"},
      {{"GET", "app", "/a%zzb", ""},
       400,
       "ERR | refused request for /a%zzb: malformed escape in request path\n"},
      {{"GET", "app", "/a%00b", ""},
       400,
       "ERR | refused request for /a%00b: nul byte in request path\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.path);
    // The capture has to begin before the request, or the log line would go to the real standard
    // error.
    testsupport::CapturedFd err(STDERR_FILENO);
    shell::AssetResponse response = server.answer(c.request);
    EXPECT_EQ(err.text(), c.log);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(AssetServerTest, RangesAnswerPartOfTheFile) {
  struct Case {
    const char* range;
    int status;
    std::string_view body;
    std::string contentRange;
  };
  // The file has 10 bytes, so the last position is 9. An end past it is cut back, as in 5-100 to
  // 5-9, and a suffix longer than the file, -30, gives all of it, still as 206. A start at 10 or a
  // suffix of 0 selects nothing and gets 416 with the size alone. Reversed, multiple or unreadable
  // ranges and other units are ignored, and the whole file is sent with 200.
  const Case cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, kDigits, "bytes 0-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=4-2", 200, kDigits, ""},
      {"bytes=0-1,4-5", 200, kDigits, ""},
      {"bytes=x-y", 200, kDigits, ""},
      {"items=0-1", 200, kDigits, ""},
      {"", 200, kDigits, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    shell::AssetResponse response = get("/digits.txt", c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(text(response.body), c.body);
    EXPECT_EQ(header(response, "Content-Range"), c.contentRange);
  }
  // A full answer also announces that ranges are supported.
  EXPECT_EQ(header(get("/digits.txt"), "Accept-Ranges"), "bytes");
}

TEST_F(AssetServerTest, ContentTypesByExtensionThenContent) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Types found by extension carry a charset for text, while sniffed ones don't: compare
  // /sub/index.html with /assets/page. Bytes that match no known signature and aren't text, as in
  // blob, fall back to application/octet-stream.
  const Case cases[] = {
      {"/assets/index-Bx1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Cz2.css", "text/css; charset=utf-8"},
      {"/assets/logo-D3.svg", "image/svg+xml"},
      {"/assets/nunito-latin-E4.woff2", "font/woff2"},
      {"/assets/font-without-extension", "font/woff2"},
      {"/assets/picture", "image/png"},
      {"/assets/notes", "text/plain"},
      {"/assets/page", "text/html"},
      {"/assets/blob", "application/octet-stream"},
      {"/digits.txt", "text/plain; charset=utf-8"},
      {"/sub/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get(c.path).contentType, c.type);
  }
}

TEST(ContentTypeCacheTest, SniffedTypeIsRememberedPerFile) {
  // A copy of its own, because the test changes these bytes later while the tree was given a view
  // of them.
  std::string data = kWoff2;
  shell::AssetTree tree(
      {{"index.html", bytes("<html></html>")}, {"blob", bytes(data)}, {"other", bytes(kPng)}});
  auto server = shell::AssetServer::create(tree, {});
  ASSERT_TRUE(server);
  auto typeOf = [&](std::string path) {
    return server->answer({.method = "GET", .host = "app", .path = path, .range = {}}).contentType;
  };
  std::vector<std::thread> threads;
  std::vector<std::string> firstTypes(8);
  for (std::size_t i = 0; i < firstTypes.size(); ++i) {
    // Nothing has asked for blob yet, so the eight threads may race to sniff it first. The vector
    // already has its full size and each thread writes its own slot, so the results need no lock;
    // i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { firstTypes[i] = typeOf("/blob"); });
  }
  // All threads must be done before the results are read and before the bytes they look at are
  // changed.
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(firstTypes, std::vector<std::string>(8, "font/woff2"));
  // Same size, other content: the cache still answers for the file name.
  data.replace(0, kPng.size(), kPng);
  EXPECT_EQ(typeOf("/blob"), "font/woff2");
  // Shows that the PNG bytes do sniff as image/png, so the font type given for blob came from the
  // cache, and that one file's entry isn't used for another.
  EXPECT_EQ(typeOf("/other"), "image/png");
}

}  // namespace
