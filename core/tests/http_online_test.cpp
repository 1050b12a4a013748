#include "http/online.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tw::http {
namespace {

// Sets TARNWICK_ONLINE (or unsets it) for one test and restores it after.
class OnlineEnv {
 public:
  explicit OnlineEnv(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TARNWICK_ONLINE")) saved_ = old;
    if (value) {
      ::setenv("TARNWICK_ONLINE", value->c_str(), 1);
    } else {
      ::unsetenv("TARNWICK_ONLINE");
    }
  }
  ~OnlineEnv() {
    if (saved_) {
      ::setenv("TARNWICK_ONLINE", saved_->c_str(), 1);
    } else {
      ::unsetenv("TARNWICK_ONLINE");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(OnlineBaseUrl, BuiltInIsHttpsWithoutTrailingSlash) {
  OnlineEnv env(std::nullopt);
  const std::string url = online_base_url();
  EXPECT_EQ(url, "https://online.tarnwick.net");
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_FALSE(url.ends_with("/"));
}

TEST(OnlineBaseUrl, OverrideOnlyWhenSetValidAndNotEmpty) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string built_in(kOnlineBaseUrl);
  for (const Case& c : {
           Case{std::nullopt, built_in},
           Case{"", built_in},
           Case{"http://127.0.0.1:9\xff", built_in},       // not UTF-8
           Case{"http://127.0.0.1:9\xed\xa0\x80", built_in},  // an encoded surrogate
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},  // kept: paths then start "//"
           Case{" spaced ", " spaced "},
           Case{"https://x.example/\xc3\xa9", "https://x.example/\xc3\xa9"},
       }) {
    OnlineEnv env(c.value);
    EXPECT_EQ(online_base_url(), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

}  // namespace
}  // namespace tw::http
