/*
 * Makes an Ed25519 key pair with OpenSSL and writes its public key and signatures as minisign
 * text, the whole of which is Base64-encoded once more. The constructor draws the key and an
 * 8-byte id, and later calls only read them. Both signing methods go through signature_file, which
 * signs the data and then signs that signature together with a comment.
 */
#include "support/signing_key.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "base/base64.hpp"

namespace tw::test {

namespace {

// Ed25519 hashes internally, so no digest is named and the message goes through in one
// EVP_DigestSign call. `size` enters as the room in `sig` and comes back as the length written.
std::string raw_sign(EVP_PKEY* key, std::string_view message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::array<unsigned char, 64> sig{};
  std::size_t size = sig.size();
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  return std::string(reinterpret_cast<const char*>(sig.data()), size);
}

std::string blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b failed");
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace

struct SigningKey::Pair {
  EVP_PKEY* key = nullptr;
  ~Pair() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey() : pair_(std::make_unique<Pair>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pair_->key) == 1;
  EVP_PKEY_CTX_free(ctx);
  // `pair_` is already built here, so a throw still frees the key through ~Pair.
  if (!ok) throw std::runtime_error("Ed25519 key generation failed");
  key_id_.resize(8);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8) != 1)
    throw std::runtime_error("no random key id");
}

SigningKey::~SigningKey() = default;

std::string SigningKey::public_key() const {
  std::array<unsigned char, 32> raw{};
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(pair_->key, raw.data(), &size) != 1)
    throw std::runtime_error("no raw public key");
  // 2 + 8 + 32 = 42 bytes. The key says "Ed" for both forms; only the signature's tag tells
  // prehashed from legacy.
  const std::string key = "Ed" + key_id_ + std::string(reinterpret_cast<const char*>(raw.data()), size);
  return base64::encode("untrusted comment: update key for tests\n" + base64::encode(key) + "\n");
}

std::string SigningKey::signature_file(std::string_view data, Form form, std::string_view signed_comment,
                                       std::string_view shown_comment) const {
  const std::string sig =
      form == Form::prehashed ? raw_sign(pair_->key, blake2b512(data)) : raw_sign(pair_->key, data);
  // Covers the 64 signature bytes followed by the comment, so neither can be changed without
  // breaking it.
  const std::string global = raw_sign(pair_->key, sig + std::string(signed_comment));
  const std::string alg = form == Form::prehashed ? "ED" : "Ed";
  return base64::encode("untrusted comment: signature from a test key\n" + base64::encode(alg + key_id_ + sig) +
                "\ntrusted comment: " + std::string(shown_comment) + "\n" + base64::encode(global) + "\n");
}

std::string SigningKey::sign(std::string_view data, Form form, std::string_view trusted_comment) const {
  return signature_file(data, form, trusted_comment, trusted_comment);
}

std::string SigningKey::sign_with_forged_comment(std::string_view data) const {
  // The data's signature holds, but the second one was made over "timestamp:1", so checking it
  // against the shown "timestamp:2" fails.
  return signature_file(data, Form::prehashed, "timestamp:1", "timestamp:2");
}

}  // namespace tw::test
