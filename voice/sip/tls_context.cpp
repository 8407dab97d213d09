#include "voice/sip/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

// libre declares it only for builds with USE_OPENSSL, which Debian's is.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace wkup::voice::sip {

namespace {

std::string OpenSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return what + (code ? std::string(": ") + text : std::string());
}

// Records why OpenSSL refused a certificate of the chain; the refusal stands.
int Check(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* refusal = ssl ? static_cast<std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
  if (refusal) *refusal = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  return ok;
}

// Every certificate of pem into the context's store.
std::string AddCas(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return "cannot read tls_ca";
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as an error
  return added > 0 ? "" : "tls_ca holds no certificate";
}

bool IsAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

TlsContext::~TlsContext() { mem_deref(tls_); }

std::string TlsContext::Make(const UaConfig& config) {
  int err = tls_alloc(&tls_, TLS_METHOD_SSLV23, nullptr, nullptr);
  if (err) return std::string("cannot make the TLS context: ") + std::strerror(err);
  SSL_CTX* ctx = tls_openssl_context(tls_);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (config.tlsCaPem.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return OpenSslError("cannot load the system's CAs");
  } else if (std::string problem = AddCas(ctx, config.tlsCaPem); !problem.empty()) {
    return problem;
  }
  if (!config.tlsCertificatePem.empty()) {
    err = tls_set_certificate_pem(tls_, config.tlsCertificatePem.data(), config.tlsCertificatePem.size(),
                                  config.tlsKeyPem.data(), config.tlsKeyPem.size());
    if (err) return OpenSslError("cannot use tls_certificate with tls_key");
  }
  // The registrar's certificate, for its name or address.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  int named = IsAddress(config.tlsHost) ? X509_VERIFY_PARAM_set1_ip_asc(param, config.tlsHost.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, config.tlsHost.c_str(), 0);
  if (named != 1) return OpenSslError("cannot check certificates for " + config.tlsHost);
  SSL_CTX_set_app_data(ctx, &refusal_);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, Check);
  return "";
}

}  // namespace wkup::voice::sip
