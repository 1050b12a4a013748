#pragma once
// Helpers for the instance tests.

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tw::instance::test {

// The error text of what `body` throws, or "no error".
template <class F>
std::string error_of(F&& body) {
  try {
    (void)std::forward<F>(body)();
  } catch (const tw::Error& e) {
    return e.text();
  }
  return "no error";
}

}  // namespace tw::instance::test
