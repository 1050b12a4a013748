#pragma once
// An environment variable set (or unset) for one scope, and no proxy from
// the machine running the tests for one scope.

#include <cstdlib>
#include <optional>
#include <string>

namespace tw::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Requests go where their address says, whatever proxy the machine names.
struct NoProxy {
  ScopedEnv a{"http_proxy", std::nullopt}, b{"https_proxy", std::nullopt}, c{"HTTPS_PROXY", std::nullopt},
      d{"all_proxy", std::nullopt}, e{"ALL_PROXY", std::nullopt};
};

}  // namespace tw::test
