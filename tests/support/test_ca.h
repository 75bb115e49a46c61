// A throw-away certificate authority made at test time (EC P-256), and
// server certificates issued by it or by a second, untrusted CA.
//
// Usage:
//   const trawlbox::test::TTestCa& ca = trawlbox::test::TTestCa::Instance();
//   ca.CaFile();        // PEM file of the trusted CA (lives until exit)
//   ca.TrustInProcess(); // setenv SSL_CERT_FILE=CaFile() for this process;
//                        // call before the first TLS handshake of the process
//   // child process (the binary): put "SSL_CERT_FILE=" + ca.CaFile() in its
//   // environment.
// TScriptServer uses ServerCert() itself; tests rarely need it. A loopback
// TLS server of a test or benchmark of its own takes its context from
// MakeServerContext(ca.ServerCert(TCertKind::Good, "127.0.0.1")).
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace trawlbox::test {

enum class TCertKind {
  Good,         // names localhost, 127.0.0.1 and the server's address; trusted CA
  WrongName,    // names wrong.example.invalid and 192.0.2.7; trusted CA
  Untrusted,    // the good names, issued by a CA that nobody trusts
  ManyNames,    // five wrong names (four DNS names, one IP address); trusted CA
  Expired,      // the good names, valid until 2020-01-02 03:04:05 UTC; trusted CA
  NotYetValid,  // the good names, valid from 2099-01-02 03:04:05 UTC; trusted CA
};

struct TCertPair {
  std::string CertPem;  // the server certificate
  std::string KeyPem;   // its private key
};

// A TLS server context presenting `pair`; the caller frees it
// (SSL_CTX_free).
SSL_CTX* MakeServerContext(const TCertPair& pair);

class TTestCa {
 public:
  // The process-wide CA, made on first use (files in a temporary directory
  // removed at exit).
  static const TTestCa& Instance();
  ~TTestCa();
  TTestCa(const TTestCa&) = delete;
  TTestCa& operator=(const TTestCa&) = delete;

  const std::string& CaFile() const { return caFile_; }
  const std::string& CaPem() const { return caPem_; }
  // Points OpenSSL's default trust store of this process at CaFile().
  void TrustInProcess() const;
  // A server certificate of `kind`; `ipAddress` (dotted IPv4) is added to
  // the names of Good and Untrusted certificates.
  TCertPair ServerCert(TCertKind kind, const std::string& ipAddress) const;

 private:
  TTestCa();
  struct Impl;
  Impl* impl_;
  std::string dir_;
  std::string caFile_;
  std::string caPem_;
};

}  // namespace trawlbox::test
