#pragma once
// Bytes as lower-case hex, for scripts of the fake Java and digests in tests.

#include "base/digest.hpp"

namespace tw::test {

using tw::digest::to_hex;

}  // namespace tw::test
