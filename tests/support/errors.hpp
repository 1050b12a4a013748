#pragma once
// What a call fails with, for tests that compare error texts and kinds.

#include <string>

#include <gtest/gtest.h>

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

// The tw::Error `f` throws, for tests that look at what it carries beside
// its text; a failed expectation and an empty error when it returns.
template <class F>
tw::Error thrown_error(F&& f) {
  try {
    f();
  } catch (const tw::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return tw::Error("no error");
}

}  // namespace tw::test
