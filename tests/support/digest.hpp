#pragma once
// Digests of test bytes as lower-case hex, through the launcher's one digest
// module (its own tests check it against published vectors).

#include <string>
#include <string_view>

#include "base/digest.hpp"

namespace tw::test {

using tw::digest::sha1_hex;
using tw::digest::sha256_hex;
using tw::digest::sha512_hex;

}  // namespace tw::test
