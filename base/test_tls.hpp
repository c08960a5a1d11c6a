/*
 * Creates the key and certificate once, in the constructor, and keeps only the success flag and
 * the folder. Check ok() before handing cert_file() and key_file() to a server, because both
 * return a path even when nothing was written. The files last as long as the object, whose TempDir
 * removes the folder.
 */
#pragma once
// A throw-away TLS identity for loopback HTTPS tests: a fresh P-256 key and a self-signed
// certificate for 127.0.0.1 and localhost, valid for a day, written as PEM files into a
// temporary folder. Clients trust it through http::Request::ca_file.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/testing.hpp"

namespace tavo_base::testing {

class TestCertificate {
  public:
    TestCertificate() { m_ok = make(); }

    bool ok() const { return m_ok; }
    std::string cert_file() const { return (m_dir / "cert.pem").string(); }
    std::string key_file() const { return (m_dir / "key.pem").string(); }

  private:
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
    using File = std::unique_ptr<FILE, decltype(&std::fclose)>;

    bool add_extension(X509* cert, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, since it signs itself.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr) return false;
        // X509_add_ext stores a copy, so the extension is freed here whether or not adding worked.
        const bool added = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return added;
    }

    bool make() {
        Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        Cert cert(X509_new(), &X509_free);
        if (!key || !cert) return false;
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        // Signing comes last because the signature covers the names, dates, key and extensions set
        // before it.
        if (!add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
            !add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
            X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
            return false;
        }
        File cert_out(std::fopen(cert_file().c_str(), "w"), &std::fclose);
        File key_out(std::fopen(key_file().c_str(), "w"), &std::fclose);
        // The null cipher leaves the key unencrypted, so it loads without a password. Both files
        // are closed, and so flushed, when make() returns.
        return cert_out && key_out && PEM_write_X509(cert_out.get(), cert.get()) == 1 &&
               PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr) == 1;
    }

    // Must stay declared before m_dir, whose initializer reads its path.
    TempDir m_tmp;
    std::filesystem::path m_dir = m_tmp.path();
    bool m_ok = false;
};

}  // namespace tavo_base::testing
