/*
 * Drives SignatureCheck through its required order: key and signature text at construction,
 * package bytes through update, the verdict from verify. The check helper runs that sequence and
 * turns the result into one string, so the tests compare exact messages, whichever step threw.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "platform/signature.hpp"
#include "support/signing_key.hpp"

using tw::platform::SignatureCheck;
using tw::test::SigningKey;

namespace {

// 200000 + 22 + 7 = 200029 bytes. The NULs at the end would be lost if a length were taken from a
// terminator.
const std::string kData = std::string(200000, 'x') + "the launcher's package" + std::string(7, '\0');

// Feeds `data` in uneven pieces and verifies; the error text, or "" when it verified.
std::string check(std::string_view key, std::string_view signature, std::string_view data) {
  try {
    SignatureCheck c(key, signature);
    // kData goes in as 49 pieces, the last of 3565 bytes because substr stops at the end. Empty
    // data makes no update call at all, so verify must work without one.
    for (std::size_t at = 0; at < data.size(); at += 4093) c.update(data.substr(at, 4093));
    c.verify();
    return "";
  } catch (const tw::Error& e) {
    return e.text();
  }
}

}  // namespace

TEST(SignatureCheck, AcceptsTheSignatureOfTheSameBytes) {
  SigningKey key;
  EXPECT_EQ(check(key.public_key(), key.sign(kData), kData), "");
  EXPECT_EQ(check(key.public_key(), key.sign(""), ""), "");
  // The signature text may arrive with a line break after it.
  EXPECT_EQ(check(key.public_key() + "\n", key.sign(kData) + "\n", kData), "");
}

TEST(SignatureCheck, RefusesChangedDataOtherKeysAndForgedFiles) {
  SigningKey key, other;
  std::string changed = kData;
  // Lies inside the run of x, so one byte changes while the length stays. The appended "!" below
  // changes the length.
  changed[100000] = 'y';
  EXPECT_EQ(check(key.public_key(), key.sign(kData), changed), "the package signature does not match the package");
  EXPECT_EQ(check(key.public_key(), key.sign(kData), kData + "!"), "the package signature does not match the package");
  EXPECT_EQ(check(key.public_key(), other.sign(kData), kData), "the package is signed with another key");
  EXPECT_EQ(check(key.public_key(), key.sign_with_forged_comment(kData), kData),
            "the package signature's trusted comment does not match its signature");
  EXPECT_EQ(check(key.public_key(), key.sign(kData, SigningKey::Form::legacy), kData),
            "the package signature is not of the pre-hashed Ed25519 form");
}

TEST(SignatureCheck, RefusesKeysAndSignaturesThatDoNotRead) {
  SigningKey key;
  const std::string sig = key.sign(kData);
  struct Case {
    std::string key, signature, error;
  };
  const std::string bad_key = "the update public key is not valid";
  const std::string bad_sig = "the package signature is not valid";
  // Each row spoils either the key or the signature and keeps the other good, so the message must
  // name the right one. "Ed12345678" decodes at both base64 levels, but its 10 bytes can't hold a
  // 32-byte Ed25519 key.
  const Case cases[] = {
      {"", sig, bad_key},
      {"not base64!", sig, bad_key},
      {tw::base64::encode("untrusted comment: only one line\n"), sig, bad_key},
      {tw::base64::encode("c\n" + tw::base64::encode("Ed12345678") + "\n"), sig, bad_key},
      {key.public_key(), "", bad_sig},
      {key.public_key(), "%%%%", bad_sig},
      {key.public_key(), tw::base64::encode("untrusted comment: x\nAAAA\n"), bad_sig},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.key, c.signature, kData), c.error) << c.key << " / " << c.signature;
}
