#pragma once
// The text a call fails with, for tests that compare error texts.

#include <string>

#include "base/error.hpp"

namespace tw::test {

// The error text `f` throws with, or "no error" when it returns.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return tw::error_text(e);
  }
  return "no error";
}

}  // namespace tw::test
