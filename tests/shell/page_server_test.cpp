// The page as the shell serves it: its document, the bridge runtime and the
// bindings for this launch.
#include "shell/assets/page_server.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Views the text without copying it, so the text must outlive each use; the callers pass string
// literals, which last for the whole run.
common::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A status other than 200 fails the test but does not stop it, and the body is returned all the
// same.
std::string get(const shell::AssetServer& server, std::string path) {
  const auto response =
      server.answer({.method = "GET", .host = "app", .path = std::move(path), .range = {}});
  EXPECT_EQ(response.status, 200) << path;
  return {response.body.begin(), response.body.end()};
}

// The root path answers with site/index.html, so the tree's directory stays out of the request.
// The runtime's tag stands before the bindings' tag, whose script calls into window.__velmora as
// it loads.
TEST(PageServerTest, ServesThePageWithTheRuntimeAndThisLaunchsBindings) {
  const shell::AssetTree page(
      {{"site/index.html", bytes("<html><head></head><body></body></html>")}});
  auto server = shell::pageServer(page, {"backend.Decryptor.A", "backend.Decryptor.B"}, "5ec2e7");
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(get(*server, "/"),
            "<html><head><script src=\"/.velmora/runtime.js\"></script>"
            "<script src=\"/.velmora/bindings.js\"></script></head><body></body></html>");
  EXPECT_TRUE(
      get(*server, "/.velmora/runtime.js").starts_with("// The window shell's page-side runtime."));
  const std::string bindings = get(*server, "/.velmora/bindings.js");
  for (const char* literal : {"\"5ec2e7\"", "\"backend.Decryptor.A\"", "\"backend.Decryptor.B\"",
                              "window.__velmora.publish("}) {
    EXPECT_NE(bindings.find(literal), std::string::npos) << literal << " in " << bindings;
  }
}

// The error comes when the server is made, not at the first request, and names the directory
// searched, here that of the only file in the tree.
TEST(PageServerTest, APageWithoutIndexDocumentCannotBeServed) {
  const shell::AssetTree page({{"frontend/dist/app.js", bytes("x")}});
  auto server = shell::pageServer(page, {"backend.Decryptor.A"}, "5ec2e7");
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "no index.html in the embedded directory \"frontend/dist\"");
}

}  // namespace
