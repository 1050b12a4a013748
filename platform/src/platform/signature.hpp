#pragma once
// Checking downloaded code against the launcher's signing key before any of
// it is used. Keys and signatures are the text files of the minisign tool,
// each handed over as the Base64 text of the whole file:
// - the public key file: a comment line, then the Base64 of "Ed", the 8-byte
//   key id and the 32-byte Ed25519 public key;
// - the signature file: a comment line, the Base64 of "ED", the key id and
//   the 64-byte Ed25519 signature of the BLAKE2b-512 digest of the data, a
//   "trusted comment: " line, and the Base64 of the Ed25519 signature of the
//   data signature followed by that comment's text.
// Only the pre-hashed form is taken, so data of any size is checked as it
// streams by, never held whole.

#include <memory>
#include <string_view>

namespace tw::platform {

class SignatureCheck {
 public:
  // Throws tw::Error when the key or the signature cannot be read, or when
  // the signature is made with another key or in another form.
  SignatureCheck(std::string_view public_key, std::string_view signature);
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  // Feeds the next piece of the signed data.
  void update(std::string_view bytes);
  // Throws tw::Error unless the data fed carries the signature. Once only.
  void verify();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tw::platform
