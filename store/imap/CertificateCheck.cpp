/*
 * Verifies a DER certificate chain with OpenSSL. The first certificate is the leaf and the rest
 * are untrusted intermediates. Trust comes from the system defaults plus an optional extra file,
 * and the leaf must match the host by name or by IP literal. unique_ptr deleters free every
 * OpenSSL object on each early return.
 */
#include "CertificateCheck.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <memory>

namespace velmora {
namespace {

    struct StoreFree
    {
        void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    };
    struct ContextFree
    {
        void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
    };
    struct StackFree
    {
        void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
    };
    struct CertFree
    {
        void operator()(X509* cert) const { X509_free(cert); }
    };

    // Null when the bytes are not a valid certificate. d2i_X509 advances the pointer it is given,
    // hence the local copy.
    X509* fromDer(const QByteArray& der)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
        return d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    }

} // namespace

QString checkServerCertificate(const std::vector<QByteArray>& chain, const QString& host)
{
    if (chain.empty()) {
        return QStringLiteral("the server sent no certificate");
    }
    std::unique_ptr<X509, CertFree> leaf(fromDer(chain.front()));
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates) {
        return QStringLiteral("the server's certificate cannot be read");
    }
    // Unparsable intermediates are skipped rather than refused; if one of them was needed,
    // verification fails later for a missing issuer. The stack owns each certificate pushed onto
    // it.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (X509* cert = fromDer(chain[i])) {
            sk_X509_push(intermediates.get(), cert);
        }
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
        return QStringLiteral("the system's trusted certificates cannot be loaded");
    }
    // An unset or empty variable adds nothing. A set file that fails to load refuses the check
    // instead of falling back to the system store alone.
    if (const char* extra = std::getenv("VELMORA_IMAP_CA_FILE"); extra && *extra) {
        if (X509_STORE_load_file(store.get(), extra) != 1) {
            return QStringLiteral("the certificate file %1 cannot be loaded").arg(QString::fromLocal8Bit(extra));
        }
    }
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        return QStringLiteral("the certificate check cannot start");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    unsigned char address[16];
    // An IPv4 or IPv6 literal is matched against the certificate's IP addresses, and any other
    // host against its DNS names. The 16-byte buffer fits either form.
    const bool literalAddress
        = ::inet_pton(AF_INET, name.constData(), address) == 1 || ::inet_pton(AF_INET6, name.constData(), address) == 1;
    const int hostSet = literalAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                                       : X509_VERIFY_PARAM_set1_host(param, name.constData(), 0);
    if (hostSet != 1) {
        return QStringLiteral("the server name %1 cannot be checked").arg(host);
    }
    ERR_clear_error();
    if (X509_verify_cert(context.get()) != 1) {
        // The reason is read from the context, not from OpenSSL's error queue.
        const int error = X509_STORE_CTX_get_error(context.get());
        return QStringLiteral("the server's certificate is not trusted: %1")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
    }
    return {};
}

} // namespace velmora
