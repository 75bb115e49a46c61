/*
 * Builds a small X.509 hierarchy with OpenSSL: two self-signed P-256 roots are made once, when the
 * singleton is first used, and only the first is written to the PEM file that clients are told to
 * trust. ServerCert() makes a fresh key, has MakeCert() sign its certificate with one of the
 * roots, and returns both as PEM text. MakeServerContext() parses that text back into a TLS
 * context, so it needs nothing from the CA object itself.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace trawlbox::test {

namespace {

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating NUL, so the text is
  // copied by length before BIO_free().
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase callback: the key is written unencrypted, so MakeServerContext()
  // can read it without a prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the public key of `cert`, so that key must be set before this call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("test CA: bad extension " + value);
  // Appends a copy (-1 means at the end), so `ext` is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by issuer/issuerKey (itself
// when issuer is null).
X509* MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
               const std::string& altNames, const char* notBefore = nullptr, const char* notAfter = nullptr) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits in 8 DER bytes: a first byte 0xFF becomes 0x7F and
  // needs no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starts an hour back, so a slightly slow clock still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  // Fixed times (YYYYMMDDHHMMSSZ) for certificates outside their validity.
  if (notBefore != nullptr) ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), notBefore);
  if (notAfter != nullptr) ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), notAfter);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // When self-signed, the issuer name is copied from the certificate's own subject, which must
  // therefore be filled in first.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (ca) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, signer, NID_key_usage, "critical,digitalSignature");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert, signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers every field set above.
  X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

}  // namespace

struct TTestCa::Impl {
  EVP_PKEY* caKey = nullptr;
  X509* caCert = nullptr;
  EVP_PKEY* otherKey = nullptr;
  X509* otherCert = nullptr;
};

const TTestCa& TTestCa::Instance() {
  static TTestCa ca;
  return ca;
}

TTestCa::TTestCa() : impl_(new Impl) {
  impl_->caKey = EVP_EC_gen("P-256");
  impl_->caCert = MakeCert(impl_->caKey, "trawlbox test CA", nullptr, nullptr, true, "");
  impl_->otherKey = EVP_EC_gen("P-256");
  impl_->otherCert = MakeCert(impl_->otherKey, "untrusted test CA", nullptr, nullptr, true, "");
  caPem_ = Pem(impl_->caCert);
  // A writable array, since mkdtemp() replaces the X's in place.
  char tmpl[] = "/tmp/trawlbox-ca-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("test CA: mkdtemp failed");
  dir_ = tmpl;
  caFile_ = dir_ + "/ca.pem";
  std::ofstream(caFile_, std::ios::binary) << caPem_;
}

TTestCa::~TTestCa() {
  // The file goes first: rmdir() removes only an empty directory.
  std::remove(caFile_.c_str());
  rmdir(dir_.c_str());
  X509_free(impl_->caCert);
  X509_free(impl_->otherCert);
  EVP_PKEY_free(impl_->caKey);
  EVP_PKEY_free(impl_->otherKey);
  delete impl_;
}

SSL_CTX* MakeServerContext(const TCertPair& pair) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(pair.CertPem.data(), static_cast<int>(pair.CertPem.size()));
  BIO* kb = BIO_new_mem_buf(pair.KeyPem.data(), static_cast<int>(pair.KeyPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to both, so ours are dropped here.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  return ctx;
}

void TTestCa::TrustInProcess() const { setenv("SSL_CERT_FILE", caFile_.c_str(), 1); }

TCertPair TTestCa::ServerCert(TCertKind kind, const std::string& ipAddress) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string names = "DNS:localhost,IP:127.0.0.1";
  if (!ipAddress.empty() && ipAddress != "127.0.0.1") names += ",IP:" + ipAddress;
  std::string cn = "localhost";
  X509* issuer = impl_->caCert;
  EVP_PKEY* issuerKey = impl_->caKey;
  if (kind == TCertKind::WrongName) {
    // The trusted CA still signs this one, so the chain verifies and only the name check fails.
    names = "DNS:wrong.example.invalid,IP:192.0.2.7";
    cn = "wrong.example.invalid";
  } else if (kind == TCertKind::Untrusted) {
    issuer = impl_->otherCert;
    issuerKey = impl_->otherKey;
  } else if (kind == TCertKind::ManyNames) {
    names = "DNS:one.example.invalid,DNS:two.example.invalid,IP:192.0.2.7,DNS:four.example.invalid,DNS:five.invalid";
    cn = "one.example.invalid";
  }
  // Null keeps MakeCert()'s window around the current time; Expired instead runs from 2019-12-01
  // to 2020-01-02.
  const char* notBefore = kind == TCertKind::Expired       ? "20191201000000Z"
                          : kind == TCertKind::NotYetValid ? "20990102030405Z"
                                                           : nullptr;
  const char* notAfter = kind == TCertKind::Expired       ? "20200102030405Z"
                         : kind == TCertKind::NotYetValid ? "20991231000000Z"
                                                          : nullptr;
  X509* cert = MakeCert(key, cn, issuer, issuerKey, false, names, notBefore, notAfter);
  TCertPair pair{Pem(cert), Pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace trawlbox::test
