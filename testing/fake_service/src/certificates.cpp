/*
 * Makes a throwaway certificate authority and a server certificate signed by it, then writes both
 * certificates and the server's private key as PEM files. new_cert fills in the fields the two
 * share; make_test_certificates then sets the issuer, adds the extensions and signs, in that
 * order, because a signature covers the fields set before it. The authority's key is never
 * written, so nothing more can be signed with it once the call returns.
 */
#include "quillmere/fake_service/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmere::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension parser draws on these two certificates: "hash" is worked out from the public key
  // of `cert`, and "keyid" is taken from the subject key identifier of `issuer`, so both must be
  // in place already.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "bad extension");
  // Appends a copy (-1 means at the end), so `ext` still belongs to this function and is freed
  // below.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new(), &X509_free);
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a clock that is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillmere tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& path, auto writer) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "can't write a PEM file");
  const bool ok = writer(f);
  // Closed before the result is checked, so a failed write doesn't leak the handle.
  std::fclose(f);
  check(ok, "PEM writing failed");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& extra_names) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Quillmere Test CA", 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the authority failed");

  Key key = new_key();
  Cert cert = new_cert(key.get(), "127.0.0.1", 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  std::string names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : extra_names) names += ",DNS:" + name;
  add_ext(cert.get(), ca.get(), NID_subject_alt_name, names.c_str());
  add_ext(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate failed");

  TestCertificates out{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  write_pem(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  write_pem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
  // No cipher and no passphrase: the key is stored unencrypted, so the server can load it
  // unattended.
  write_pem(out.key_file,
            [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
  return out;
}

}  // namespace quillmere::testing
