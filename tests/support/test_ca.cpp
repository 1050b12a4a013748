#include "support/test_ca.hpp"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace tw::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test certificate: " + what); }

// `value` is in OpenSSL's configuration syntax. The context supplies both certificates, since
// "hash" is computed from the subject's public key and "keyid" is copied from the issuer's key
// identifier; both must be there already. X509_add_ext stores a copy, so `ext` is freed either
// way.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("certificate extension");
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) fail("certificate extension");
}

void set_name(X509_NAME* name, const char* common_name) {
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
}

// A v3 certificate for a new P-256 key, with a random serial: certificates
// of earlier servers must not be mistaken for this one by a client's
// session cache.
KeyAndCert new_certificate(const char* common_name) {
  KeyAndCert kc;
  kc.key.reset(EVP_EC_gen("P-256"));
  if (!kc.key) fail("EC key generation");
  kc.cert.reset(X509_new());
  if (!kc.cert) fail("X509_new");
  X509* cert = kc.cert.get();
  // Versions count from zero, so 2 means v3, which extensions need.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("RAND_bytes");
  // Clears the top bit, so 0xFF becomes 0x7F: the DER integer then needs no leading zero byte and
  // stays within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) == nullptr) {
    BN_free(bn);
    fail("certificate serial");
  }
  BN_free(bn);
  // Valid from an hour ago, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  if (X509_set_pubkey(cert, kc.key.get()) != 1) fail("X509_set_pubkey");
  set_name(X509_get_subject_name(cert), common_name);
  return kc;
}

std::string alt_names(const std::vector<std::string>& names) {
  std::string alt = "IP:127.0.0.1,DNS:localhost";
  for (const auto& n : names) alt += ",DNS:" + n;
  return alt;
}

template <class Write>
std::string to_pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) {
    BIO_free(bio);
    fail("PEM output");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// Makes `kc` its own issuer, a CA with `key_usage` and, when `alt` is not
// empty, the names it serves, and signs it.
void self_sign_ca(KeyAndCert& kc, const char* key_usage, const std::string& alt) {
  X509* cert = kc.cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, key_usage);
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  if (!alt.empty()) add_ext(cert, cert, NID_subject_alt_name, alt.c_str());
  // X509_sign returns the signature's length, not 1, so 0 is the failure to test for.
  if (X509_sign(cert, kc.key.get(), EVP_sha256()) == 0) fail("X509_sign");
}

}  // namespace

KeyAndCert make_self_signed(const std::vector<std::string>& names) {
  KeyAndCert kc = new_certificate("127.0.0.1");
  self_sign_ca(kc, "critical,digitalSignature,keyCertSign", alt_names(names));
  return kc;
}

TestCa make_test_ca(const std::vector<std::string>& names) {
  KeyAndCert ca = new_certificate("Tarnwick test CA");
  X509* ca_cert = ca.cert.get();
  // Must come before the server certificate's extensions: its authority key identifier is read
  // from the subject key identifier added here.
  self_sign_ca(ca, "critical,keyCertSign,cRLSign", "");

  KeyAndCert server = new_certificate("127.0.0.1");
  X509* cert = server.cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(ca_cert));
  add_ext(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, ca_cert, NID_key_usage, "critical,digitalSignature");
  add_ext(cert, ca_cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, ca_cert, NID_authority_key_identifier, "keyid:always");
  add_ext(cert, ca_cert, NID_subject_alt_name, alt_names(names).c_str());
  if (X509_sign(cert, ca.key.get(), EVP_sha256()) == 0) fail("X509_sign");

  TestCa out;
  out.ca_pem = cert_to_pem(ca_cert);
  // The server's own certificate comes first, as TLS servers expect in a chain file, then its
  // issuer.
  out.server_cert_pem = cert_to_pem(cert) + out.ca_pem;
  out.server_key_pem = key_to_pem(server.key.get());
  return out;
}

std::string cert_to_pem(X509* cert) {
  return to_pem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string key_to_pem(EVP_PKEY* key) {
  return to_pem([key](BIO* bio) {
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace tw::test
