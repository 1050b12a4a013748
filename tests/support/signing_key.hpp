#pragma once
// A throwaway Ed25519 key pair made at test time, writing public keys and
// signatures in the launcher's update form (platform/signature.hpp): each
// the Base64 text of a minisign key or signature file.

#include <memory>
#include <string>
#include <string_view>

namespace tw::test {

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public key file's Base64 text.
  std::string public_key() const;

  enum class Form { prehashed, legacy };
  // The signature file's Base64 text for `data`.
  std::string sign(std::string_view data, Form form = Form::prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package.tar.gz") const;
  // The same with its trusted comment changed after signing.
  std::string sign_with_forged_comment(std::string_view data) const;

 private:
  std::string signature_file(std::string_view data, Form form, std::string_view signed_comment,
                             std::string_view shown_comment) const;
  struct Pair;
  std::unique_ptr<Pair> pair_;
  std::string key_id_;
};

}  // namespace tw::test
