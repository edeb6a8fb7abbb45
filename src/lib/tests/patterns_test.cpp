/*
 * Tests `UrlPattern` and `LabelPattern` construction and matching. A URL pattern given only an
 * origin gets wildcard path, search and hash. Matching is checked across host case, port, scheme,
 * look-alike hosts and non-URL input.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "patterns.h"

using namespace quillory;

TEST(Patterns, UrlPatternCompletionsAndMatches) {
  UrlPattern origin("https://ledger.example.com");
  // An origin with no path, like one ending in a bare slash, completes to `*` for pathname, search
  // and hash.
  EXPECT_EQ(origin.pathname, "*");
  EXPECT_EQ(origin.search, "*");
  EXPECT_EQ(origin.hash, "*");
  UrlPattern slash("https://ledger.example.com/");
  EXPECT_EQ(slash.pathname, "*");
  struct Case {
    const char* url;
    bool match;
  };
  // The host compares case-insensitively and explicit port 443 equals the implied https port.
  // Scheme, other ports and hosts that merely start with the pattern's host do not match, nor do
  // `null` or an empty string.
  for (auto [url, match] : {Case{"https://ledger.example.com", true}, Case{"https://LEDGER.example.com", true},
                            Case{"https://ledger.example.com:443", true},
                            Case{"https://ledger.example.com/any/path?q=1#f", true},
                            Case{"http://ledger.example.com", false}, Case{"https://ledger.example.com:8443", false},
                            Case{"https://evil.example.com", false}, Case{"https://ledger.example.com.evil.net", false},
                            Case{"null", false}, Case{"", false}, Case{"quillory://localhost", false}})
    EXPECT_EQ(origin.matches(url), match) << url;
  UrlPattern path("https://h.example/app/*");
  EXPECT_TRUE(path.matches("https://h.example/app/x"));
  EXPECT_FALSE(path.matches("https://h.example/other"));
  // The inputs lack a scheme, have an empty scheme, have an empty host, or have a non-numeric
  // port.
  for (const char* bad : {"ledger.example.com", "://x", "https://", "https://h:80x"})
    EXPECT_THROW(UrlPattern{bad}, std::invalid_argument) << bad;

  LabelPattern main("main");
  EXPECT_TRUE(main.matches("main"));
  EXPECT_FALSE(main.matches("main2"));
  // Labels match case-sensitively and in full unless `*` or `?` wildcards are used.
  EXPECT_FALSE(main.matches("Main"));
  EXPECT_TRUE(LabelPattern("m*").matches("mainly"));
  EXPECT_TRUE(LabelPattern("ma?n").matches("main"));
  EXPECT_THROW(LabelPattern(""), std::invalid_argument);
}
