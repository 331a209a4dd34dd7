// The page origin as the view's navigation policy and the scheme handler see
// it: which URIs belong to the page, and how a request's URI is split.
#include "shell/assets/page_origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PageOriginTest, TheViewLoadsTheOriginsRoot) {
  EXPECT_STREQ(shell::pageOrigin(), "velmora://app/");
}

TEST(PageOriginTest, OnlyTheOriginAndWhatLiesBelowItArePageUris) {
  struct Case {
    const char* uri;
    bool page;
  };
  const Case cases[] = {
      {"velmora://app", true},
      {"velmora://app/", true},
      {"velmora://app/index.html", true},
      {"velmora://app/assets/a.js?v=1#top", true},
      {"velmora://apps/", false},
      {"velmora://app.example/", false},
      {"velmora://ap", false},
      {"velmora://", false},
      {"https://app/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::isPageUri(c.uri), c.page) << "for \"" << c.uri << "\"";
  }
  // Kept out of the table because the loop streams the URI into its failure message, which a null
  // must not reach.
  EXPECT_FALSE(shell::isPageUri(nullptr));
}

TEST(PageOriginTest, RequestsAreSplitIntoHostAndPathWithMethodAndRangeKept) {
  struct Case {
    const char* uri;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"velmora://app/a/b?x", "app", "/a/b?x"},
      {"velmora://app/", "app", "/"},
      {"velmora://app", "app", "/"},
      {"velmora://app?q=1", "app", "/?q=1"},
      {"velmora://app#top", "app", "/#top"},
      {"velmora://other/index.html", "other", "/index.html"},
      {"app/x", "app", "/x"},
      {"velmora:///x", "", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto request = shell::describeRequest("HEAD", c.uri, "bytes=0-9");
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.range, "bytes=0-9");
  }
}

}  // namespace
