// TLS for https downloads, over the SSL layer's sockets with a context of the client's own:
// the peer's chain must lead to a certificate of the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR add to or replace it, as OpenSSL defines) and the peer's certificate must be
// issued for the URL's host name or address. Thumbprints play no part here.
#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "httpInt.h"
#include "ssl.h"
#include "str.h"
#include "utilMem.h"

struct HttpTls {
    SSL_CTX *ctx;
    SSLSock sock;
    char *host;
    int verifyError;  // the first certificate error the chain check met
    Bool peerClosed;  // the peer's close_notify alert came in
};

static Bool IsAddressLiteral(const char *host)
{
    unsigned char addr[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1;
}

static HttpTls *TlsOf(SSL *ssl)
{
    return (HttpTls *)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl));
}

// The SSL layer creates the connection inside its connect and fails every read after the
// peer's close. So the server is named (SNI) as the handshake starts, before the hello is
// built, and the peer's close_notify is noted to tell a clean end from a broken one.
static void HttpTlsInfoCb(const SSL *ssl, int where, int ret)
{
    HttpTls *tls = TlsOf((SSL *)ssl);
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && !IsAddressLiteral(tls->host)) {
        SSL_set_tlsext_host_name((SSL *)ssl, tls->host);
    }
    if ((where & SSL_CB_READ_ALERT) != 0 && (ret & 0xFF) == SSL_AD_CLOSE_NOTIFY) {
        tls->peerClosed = TRUE;
    }
}

// OpenSSL's verdict stands; the first error is kept for the log.
static int HttpTlsVerifyCb(int preverifyOk, X509_STORE_CTX *storeCtx)
{
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx());
    HttpTls *tls = TlsOf(ssl);
    if (!preverifyOk && tls->verifyError == X509_V_OK) {
        tls->verifyError = X509_STORE_CTX_get_error(storeCtx);
    }
    return preverifyOk;
}

static SSL_CTX *HttpTlsNewContext(HttpTls *tls)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == NULL) {
        return NULL;
    }
    SSL_CTX_set_app_data(ctx, tls);
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    Bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_default_verify_paths(ctx) == 1 &&
              (IsAddressLiteral(tls->host) ? X509_VERIFY_PARAM_set1_ip_asc(param, tls->host) == 1
                                           : X509_VERIFY_PARAM_set1_host(param, tls->host, 0) == 1);
    if (!ok) {
        SSL_CTX_free(ctx);
        return NULL;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, HttpTlsVerifyCb);
    SSL_CTX_set_info_callback(ctx, HttpTlsInfoCb);
    return ctx;
}

HttpTls *HttpTls_Connect(int fd, const char *host, char **reason)
{
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { SSL_Init(NULL, NULL, NULL); });

    HttpTls *tls = (HttpTls *)Util_SafeCalloc(1, sizeof *tls);
    tls->host = Util_SafeStrdup(host);
    tls->verifyError = X509_V_OK;
    tls->ctx = HttpTlsNewContext(tls);
    if (tls->ctx == NULL) {
        unsigned long err = ERR_get_error();
        *reason = Str_SafeAsprintf(NULL, "cannot set up TLS: %s", ERR_reason_error_string(err));
        ERR_clear_error();
        HttpTls_Close(tls);
        return NULL;
    }
    tls->sock = SSL_New(fd, FALSE);
    if (!SSL_ConnectAndVerifyWithContext(tls->sock, NULL, tls->ctx)) {
        if (tls->verifyError != X509_V_OK) {
            *reason = Str_SafeAsprintf(NULL, "certificate verification failed: %s",
                                       X509_verify_cert_error_string(tls->verifyError));
        } else {
            *reason = Util_SafeStrdup("handshake failed");
        }
        HttpTls_Close(tls);
        return NULL;
    }
    return tls;
}

ssize_t HttpTls_Read(HttpTls *tls, void *buf, size_t size)
{
    errno = 0;
    ssize_t n = SSL_Read(tls->sock, (char *)buf, size);
    if (n >= 0 || errno == EAGAIN) {
        return n;
    }
    if (tls->peerClosed) {
        return 0;
    }
    if (errno == 0) {
        errno = ECONNRESET;
    }
    return -1;
}

ssize_t HttpTls_Write(HttpTls *tls, const void *buf, size_t size)
{
    return SSL_Write(tls->sock, (const char *)buf, size);
}

void HttpTls_Close(HttpTls *tls)
{
    if (tls->sock != NULL) {
        SSL_Shutdown(tls->sock);
    }
    SSL_CTX_free(tls->ctx);
    free(tls->host);
    free(tls);
}
