// Internals of the HTTP client shared between its files and its tests.
#pragma once

#include <sys/types.h>

#include <string>

#include "vm_basic_types.h"

// Where one request goes and what it asks for.
struct HttpTarget {
    char *urlHost;
    uint16 urlPort;
    char *urlPath;  // from the escaped URL
    Bool isHttps;
    char *connectHost;  // the proxy's when viaProxy
    uint16 connectPort;
    Bool viaProxy;
};

Bool HttpUtilParseUrl(const char *url, Bool strict, char **scheme, char **host, uint16 *port,
                      char **path, Bool *isHttps);
Bool HttpUtilIsUnsafeChar(unsigned char c);
// The URL with any "user:password@" before its host replaced by "***@", for logs.
std::string HttpUtilRedactUrl(const char *url);
char *HttpUtilGetPrefProxy(void);
char *HttpUtilGetSystemProxy(void);

// Fills target for url; FALSE (nothing to free) for an invalid URL or proxy.
Bool HttpUtilGetTarget(const char *url, HttpTarget *target);
void HttpUtilFreeTarget(HttpTarget *target);
// The GET request for the escaped url to target: the whole URL as request target through a
// plain proxy, else the path; always with a Host line.
char *HttpUtilGetRequestText(const char *url, const HttpTarget *target);
// "host" or "host:port" when the port is not the scheme's default.
char *HttpUtilHostHeaderValue(const HttpTarget *target);

// Seconds a connect, read or write on the socket may stall before it fails (tests shorten it).
extern double httpIoTimeoutSec;

// The TLS side of a connection.
struct HttpTls;
// Handshake on the connected socket fd, verifying the peer's chain against the system's trust
// store and its certificate against host. On failure returns NULL with *reason set (to free);
// fd stays the caller's either way until HttpTls_Close.
HttpTls *HttpTls_Connect(int fd, const char *host, char **reason);
// Bytes read, 0 at the peer's clean close, -1 on failure.
ssize_t HttpTls_Read(HttpTls *tls, void *buf, size_t size);
// Bytes written, -1 on failure.
ssize_t HttpTls_Write(HttpTls *tls, const void *buf, size_t size);
// Ends the session; the socket is left open.
void HttpTls_Close(HttpTls *tls);
