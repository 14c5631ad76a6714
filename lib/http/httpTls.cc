// TLS for https downloads: the peer's chain must lead to a certificate of the system's trust
// store (SSL_CERT_FILE and SSL_CERT_DIR add to or replace it, as OpenSSL defines) and the
// peer's certificate must be issued for the URL's host name or address.
#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "httpInt.h"
#include "str.h"
#include "utilMem.h"

struct HttpTls {
    SSL_CTX *ctx;
    SSL *ssl;
};

static Bool IsAddressLiteral(const char *host)
{
    unsigned char addr[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1;
}

static char *TlsFailure(SSL *ssl, const char *what)
{
    long verify = ssl != NULL ? SSL_get_verify_result(ssl) : X509_V_OK;
    unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (verify != X509_V_OK) {
        return Str_SafeAsprintf(NULL, "%s: certificate verification failed: %s", what,
                                X509_verify_cert_error_string(verify));
    }
    char text[256] = "";
    if (err != 0) {
        ERR_error_string_n(err, text, sizeof text);
    }
    return Str_SafeAsprintf(NULL, "%s%s%s", what, err != 0 ? ": " : "", text);
}

HttpTls *HttpTls_Connect(int fd, const char *host, char **reason)
{
    HttpTls *tls = (HttpTls *)Util_SafeCalloc(1, sizeof *tls);
    tls->ctx = SSL_CTX_new(TLS_client_method());
    if (tls->ctx == NULL) {
        *reason = TlsFailure(NULL, "cannot create a TLS context");
        HttpTls_Close(tls);
        return NULL;
    }
    SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, NULL);
    if (SSL_CTX_set_default_verify_paths(tls->ctx) != 1) {
        *reason = TlsFailure(NULL, "cannot load the trusted certificates");
        HttpTls_Close(tls);
        return NULL;
    }
    tls->ssl = SSL_new(tls->ctx);
    Bool ready = tls->ssl != NULL && SSL_set_fd(tls->ssl, fd) == 1;
    if (ready && IsAddressLiteral(host)) {
        ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), host) == 1;
    } else if (ready) {
        ready = SSL_set_tlsext_host_name(tls->ssl, host) == 1 && SSL_set1_host(tls->ssl, host) == 1;
    }
    if (!ready) {
        *reason = TlsFailure(NULL, "cannot set up the TLS connection");
        HttpTls_Close(tls);
        return NULL;
    }
    if (SSL_connect(tls->ssl) != 1) {
        *reason = TlsFailure(tls->ssl, "handshake failed");
        HttpTls_Close(tls);
        return NULL;
    }
    return tls;
}

ssize_t HttpTls_Read(HttpTls *tls, void *buf, size_t size)
{
    size_t n = 0;
    int rc = SSL_read_ex(tls->ssl, buf, size, &n);
    if (rc == 1) {
        return (ssize_t)n;
    }
    int err = SSL_get_error(tls->ssl, rc);
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
    } else if (err != SSL_ERROR_SYSCALL || errno == 0) {
        errno = ECONNRESET;
    }
    return -1;
}

ssize_t HttpTls_Write(HttpTls *tls, const void *buf, size_t size)
{
    size_t n = 0;
    int rc = SSL_write_ex(tls->ssl, buf, size, &n);
    if (rc == 1) {
        return (ssize_t)n;
    }
    int err = SSL_get_error(tls->ssl, rc);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
    } else if (err != SSL_ERROR_SYSCALL || errno == 0) {
        errno = ECONNRESET;
    }
    return -1;
}

void HttpTls_Close(HttpTls *tls)
{
    if (tls->ssl != NULL) {
        SSL_shutdown(tls->ssl);
        SSL_free(tls->ssl);
    }
    SSL_CTX_free(tls->ctx);
    free(tls);
}
