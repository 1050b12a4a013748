#pragma once
// Helpers for the instance tests.

#include "support/errors.hpp"

namespace tw::instance::test {
using tw::test::error_of;
}  // namespace tw::instance::test
