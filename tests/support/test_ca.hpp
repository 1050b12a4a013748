#pragma once
// Certificates made at test time, so TLS tests need no files of their own:
// a self-signed one for the in-process fake servers, and a test CA with a
// server certificate it signed for real servers (nginx) that a client
// trusts through its extra CA file.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tw::test {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

struct KeyAndCert {
  Key key;
  Cert cert;
};

// A P-256 key and a self-signed certificate for 127.0.0.1 and localhost
// (CN 127.0.0.1) and the DNS `names`, valid for 30 days, with a random serial.
KeyAndCert make_self_signed(const std::vector<std::string>& names = {});

// A fresh test CA and a server certificate it signed for the same names.
struct TestCa {
  std::string ca_pem;           // what a client trusts
  std::string server_cert_pem;  // the server's certificate, then the CA's
  std::string server_key_pem;
};
TestCa make_test_ca(const std::vector<std::string>& names = {});

std::string cert_to_pem(X509* cert);
std::string key_to_pem(EVP_PKEY* key);

}  // namespace tw::test
