/*
 * Verifies a minisign signature over data that arrives in pieces. Construction parses the key and
 * signature files, checks that they belong together and starts a BLAKE2b-512 digest; updates feed
 * that digest, and the final check verifies two Ed25519 signatures, one over the digest and one
 * over the first signature plus the trusted comment. The data counts as verified only once that
 * last call returns without throwing.
 */
#include "platform/signature.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/error.hpp"

namespace tw::platform {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Standard Base64 with its padding, decoded strictly; none for anything else.
std::optional<std::string> base64_decode(std::string_view s) {
  // Turns the decoder's exception into none, so the constructor can report which input was bad.
  try {
    return base64::decode(s);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Blank lines inside the text are kept, so line positions hold, while a final newline adds no
// line: "a\r\nb\n" gives "a" and "b". The results are views into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The lines of a key or signature file given as the Base64 of the file.
std::optional<std::vector<std::string>> file_lines(std::string_view base64_file) {
  const auto file = base64_decode(trim_ascii(base64_file));
  if (!file) return std::nullopt;
  // The lines are copied because the decoded file they point into ends with this function.
  std::vector<std::string> out;
  for (auto line : lines_of(*file)) out.emplace_back(line);
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// No digest is named because Ed25519 does its own hashing, and OpenSSL supports it only through
// this one-shot call. An internal failure counts as not verified.
bool ed25519_verifies(EVP_PKEY* key, std::string_view signature, std::string_view message) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

struct SignatureCheck::State {
  Pkey key;
  std::string signature;         // over the data's digest
  std::string trusted_comment;
  std::string global_signature;  // over signature + trusted comment
  MdCtx digest;
  // Set by the first `verify`, whatever its outcome; later calls then throw.
  bool done = false;
};

SignatureCheck::SignatureCheck(std::string_view public_key, std::string_view signature)
    : state_(std::make_unique<State>()) {
  const auto key_lines = file_lines(public_key);
  std::optional<std::string> key_bytes;
  if (key_lines && key_lines->size() >= 2) key_bytes = base64_decode(trim_ascii((*key_lines)[1]));
  if (!key_bytes || key_bytes->size() != 2 + kKeyIdSize + kPublicKeySize || key_bytes->compare(0, 2, "Ed") != 0)
    throw Error("the update public key is not valid");

  const auto sig_lines = file_lines(signature);
  std::optional<std::string> sig_bytes, global;
  // The prefix is required here, so cutting it off further down stays within the line.
  if (sig_lines && sig_lines->size() >= 4 && (*sig_lines)[2].starts_with(kTrustedPrefix)) {
    sig_bytes = base64_decode(trim_ascii((*sig_lines)[1]));
    global = base64_decode(trim_ascii((*sig_lines)[3]));
  }
  if (!sig_bytes || sig_bytes->size() != 2 + kKeyIdSize + kSignatureSize || !global ||
      global->size() != kSignatureSize)
    throw Error("the package signature is not valid");
  // The marks differ only in case: "Ed" on the key, "ED" on a pre-hashed signature.
  if (sig_bytes->compare(0, 2, "ED") != 0) throw Error("the package signature is not of the pre-hashed Ed25519 form");
  // Comparing the key ids only gives an early, clearer error; the proof is the signature check in
  // `verify`.
  if (sig_bytes->compare(2, kKeyIdSize, *key_bytes, 2, kKeyIdSize) != 0)
    throw Error("the package is signed with another key");

  state_->key.reset(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data() + 2 + kKeyIdSize),
      kPublicKeySize));
  if (!state_->key) throw Error("the update public key is not valid");
  state_->signature = sig_bytes->substr(2 + kKeyIdSize);
  // Only the text after the prefix is covered by the global signature. It isn't trimmed, since
  // trailing spaces are signed too.
  state_->trusted_comment = (*sig_lines)[2].substr(kTrustedPrefix.size());
  state_->global_signature = std::move(*global);
  state_->digest.reset(EVP_MD_CTX_new());
  if (!state_->digest || EVP_DigestInit_ex(state_->digest.get(), EVP_blake2b512(), nullptr) != 1)
    throw Error("cannot start the BLAKE2b-512 digest");
}

// Defaulted here because State is complete only in this file, and unique_ptr needs the full type
// to delete it. A moved-from object has no state and may only be assigned to or destroyed.
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

void SignatureCheck::update(std::string_view bytes) {
  if (state_->done) throw Error("the signature check has ended");
  if (EVP_DigestUpdate(state_->digest.get(), bytes.data(), bytes.size()) != 1)
    throw Error("cannot compute the BLAKE2b-512 digest");
}

void SignatureCheck::verify() {
  if (state_->done) throw Error("the signature check has ended");
  // Set before anything can fail, so a failed check can't be repeated or fed more data.
  state_->done = true;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->digest.get(), digest.data(), &size) != 1)
    throw Error("cannot compute the BLAKE2b-512 digest");
  // The signed message is the raw 64-byte digest, not its hex text.
  const std::string_view message(reinterpret_cast<const char*>(digest.data()), size);
  if (!ed25519_verifies(state_->key.get(), state_->signature, message))
    throw Error("the package signature does not match the package");
  // The comment travels with the signature; a changed one means the
  // signature file itself was tampered with.
  if (!ed25519_verifies(state_->key.get(), state_->global_signature, state_->signature + state_->trusted_comment))
    throw Error("the package signature's trusted comment does not match its signature");
}

}  // namespace tw::platform
