// URL utilities of the HTTP client: escaping, parsing, the connection target (with the proxy
// from the preferences or the system settings), request texts and response headers.
// Returned texts are allocated for the caller, who frees them.
#pragma once

#include "vm_basic_types.h"

// Values of HttpUtil_BuildRequest's connection mode.
enum {
    HTTP_CONNECTION_KEEP_ALIVE = 0,
    HTTP_CONNECTION_HTTP11 = 1,
};

// Every byte from 0x80 up and every unsafe byte (controls, space, '"', '<', '>', '\\', '^',
// '`', '{', '|', '}', DEL) becomes "%" and two lower-case hex digits.
char *HttpUtil_EscapeUrl(const char *url);

// The URL with any "user:password@" before its host replaced by "***@", for logs.
char *HttpUtil_RedactUrl(const char *url);

// Splits "[scheme://]host[:port][/path]"; the scheme defaults to "http", the port to 80 for
// http and 443 for https (any other scheme: refused when strict, port 0 otherwise), the path
// to "/". Every output is optional.
Bool HttpUtil_ParseUrl(const char *url, char **scheme, char **host, uint16 *port, char **path,
                       Bool *isHttps);
Bool HttpUtil_ParseUrlLenient(const char *url, char **scheme, char **host, uint16 *port,
                              char **path, Bool *isHttps);

// Where a request for url goes: the proxy's host and port when one is configured, else the
// URL's. Outputs are optional.
Bool HttpUtil_GetConnectInfo(const char *url, char **connectHost, char **urlHost,
                             uint16 *connectPort, Bool *isHttps, Bool *viaProxy);

// The GET request for url (already escaped) and where to send it.
Bool HttpUtil_BuildGetRequest(const char *url, char **connectHost, uint16 *connectPort,
                              Bool *isHttps, char **request);

// A HEAD request, or a GET of the bytes offset .. offset + length - 1, with a Host line.
void HttpUtil_BuildRequest(const char *path, const char *host, int connectionMode, uint64 offset,
                           uint64 length, Bool isHead, Bool viaProxy, char **request,
                           size_t *requestLength);

// 200 or 206.
Bool HttpUtil_IsSuccessStatus(int status);

// The range " bytes first-last" of the header name within the first bufLen bytes of buf.
Bool HttpUtil_GetContentRange(const char *buf, size_t bufLen, const char *name, uint64 *first,
                              uint64 *last);

// Whether the header name and a line end after it lie within the first bufLen bytes of buf.
// With value: "Content-Length" stores its number (int64 *); "Transfer-Encoding",
// "Connection" and "Proxy-Connection" store a pointer into buf at the value (const char **);
// other names leave it alone.
Bool HttpUtil_GetHeaderValue(const char *buf, size_t bufLen, const char *name, void *value);
