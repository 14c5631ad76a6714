/*
 * Splits URLs, picks the connection target and writes the text of requests, and reads values back
 * out of response headers; no socket is opened here. HttpUtilGetTarget is the centre: it parses
 * the URL, looks for a proxy in the preferences and then in the system settings, and fills an
 * HttpTarget that the request builders read. The HttpUtil_ functions that take a URL are mostly
 * thin wrappers which hand parts of that target to the caller. The header readers work on a copy
 * cut at the given length, so the buffer needs no terminating NUL. Nothing is kept between calls.
 */
#include "httpUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "httpInt.h"
#include "log.h"
#include "preference.h"
#include "str.h"
#include "strutil.h"
#include "systemConfiguration.h"
#include "utilMem.h"

Bool HttpUtilIsUnsafeChar(unsigned char c)
{
    // The range test comes first and catches NUL, which strchr would otherwise find as the end of
    // its list. '%' is not in the list, so text that is already escaped passes through unchanged.
    return c <= 0x20 || c >= 0x7F || strchr("\"<>\\^`{|}", c) != NULL;
}

char *HttpUtil_EscapeUrl(const char *url)
{
    static const char hex[] = "0123456789abcdef";
    size_t length = strlen(url);
    // The worst case is three output bytes for each input byte, plus the NUL: "a b" reserves 10
    // bytes and uses 6 for "a%20b".
    char *escaped = (char *)Util_SafeMalloc(3 * length + 1);
    char *out = escaped;
    for (const unsigned char *p = (const unsigned char *)url; *p != '\0'; p++) {
        if (HttpUtilIsUnsafeChar(*p)) {
            *out++ = '%';
            *out++ = hex[*p >> 4];
            *out++ = hex[*p & 0xF];
        } else {
            *out++ = (char)*p;
        }
    }
    *out = '\0';
    return escaped;
}

static Bool ParsePort(const char *text, uint16 *port)
{
    // At most five digits are let through, so strtoul cannot overflow and the check against 65535
    // is enough: "65535/x" gives 65535, while "65536" and "123456" are refused. Only the end of
    // the text or a '/' may follow the digits.
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits > 5 || (text[digits] != '\0' && text[digits] != '/')) {
        return FALSE;
    }
    unsigned long value = strtoul(text, NULL, 10);
    if (value > 65535) {
        return FALSE;
    }
    *port = (uint16)value;
    return TRUE;
}

std::string HttpUtilRedactUrl(const char *url)
{
    std::string text = url;
    size_t separator = text.find("://");
    size_t start = separator == std::string::npos ? 0 : separator + 3;
    size_t at = text.substr(start, text.find('/', start) - start).rfind('@');
    if (at != std::string::npos) {
        text.replace(start, at, "***");
    }
    return text;
}

char *HttpUtil_RedactUrl(const char *url)
{
    return url == NULL ? NULL : Util_SafeStrdup(HttpUtilRedactUrl(url).c_str());
}

static void SetOutput(char **out, const std::string &value)
{
    if (out != NULL) {
        *out = Util_SafeStrdup(value.c_str());
    }
}

Bool HttpUtilParseUrl(const char *url, Bool strict, char **schemeOut, char **hostOut,
                      uint16 *portOut, char **pathOut, Bool *isHttpsOut)
{
    std::string scheme = "http";
    const char *rest = url;
    const char *separator = strstr(url, "://");
    if (separator != NULL) {
        scheme.assign(url, separator - url);
        rest = separator + 3;
    }

    unsigned int index = 0;
    char *hostToken = StrUtil_GetNextToken(&index, rest, ":/");
    if (hostToken == NULL) {
        return FALSE;
    }
    std::string host = hostToken;
    free(hostToken);

    uint16 port;
    // The character at index decides whether a port follows the host: for "h:8080/a" index is 1
    // and the port text starts at 2. An explicit port is accepted with any scheme, even when
    // strict, so callers that need http or https must check the scheme themselves.
    if (rest[index] == ':') {
        if (!ParsePort(rest + index + 1, &port)) {
            return FALSE;
        }
    } else if (strcasecmp(scheme.c_str(), "http") == 0) {
        port = 80;
    } else if (strcasecmp(scheme.c_str(), "https") == 0) {
        port = 443;
    } else if (strict) {
        return FALSE;
    } else {
        port = 0;
    }

    // Searching from index passes over the port. The path keeps its leading '/' and any query
    // string.
    const char *slash = strchr(rest + index, '/');
    // Outputs are written only once nothing can fail any more, so after FALSE the caller's
    // variables are unchanged and there is nothing to free.
    SetOutput(schemeOut, scheme);
    SetOutput(hostOut, host);
    if (portOut != NULL) {
        *portOut = port;
    }
    SetOutput(pathOut, slash != NULL ? slash : "/");
    if (isHttpsOut != NULL) {
        // Any letter case: an "HTTPS://" URL must not travel in clear.
        *isHttpsOut = strcasecmp(scheme.c_str(), "https") == 0;
    }
    return TRUE;
}

Bool HttpUtil_ParseUrl(const char *url, char **scheme, char **host, uint16 *port, char **path,
                       Bool *isHttps)
{
    return HttpUtilParseUrl(url, TRUE, scheme, host, port, path, isHttps);
}

Bool HttpUtil_ParseUrlLenient(const char *url, char **scheme, char **host, uint16 *port,
                              char **path, Bool *isHttps)
{
    return HttpUtilParseUrl(url, FALSE, scheme, host, port, path, isHttps);
}

char *HttpUtilGetPrefProxy(void)
{
    // A complete proxy setting wins over the separate server and port, which count only when both
    // are present. Whichever text is returned belongs to the caller.
    char *proxy = Preference_GetString(NULL, "pref.http.proxy");
    if (proxy != NULL) {
        return proxy;
    }
    char *server = Preference_GetString(NULL, "webUpdate.proxy.server");
    char *port = Preference_GetString(NULL, "webUpdate.proxy.port");
    if (server != NULL && port != NULL) {
        proxy = Str_SafeAsprintf(NULL, "%s:%s", server, port);
    }
    free(server);
    free(port);
    return proxy;
}

char *HttpUtilGetSystemProxy(void)
{
    SCDictionaryRef proxies = SCDynamicStoreCopyProxies(NULL);
    if (proxies == NULL) {
        Log("HTTP: Failed to get proxy settings dictionary.\n");
        return NULL;
    }
    char *proxy = NULL;
    int32 enabled;
    const char *host;
    SCValueType portType;
    int32 port;
    if (!SCDictionary_GetInt32(proxies, kSCPropNetProxiesHTTPEnable, &enabled)) {
        Log("HTTP: Couldn't find value of kSCPropNetProxiesHTTPEnable.\n");
    } else if (enabled == 0) {
        Log("HTTP: Proxy is not enabled.\n");
    } else if ((host = SCDictionary_GetString(proxies, kSCPropNetProxiesHTTPProxy)) == NULL) {
        Log("HTTP: Couldn't find value of kSCPropNetProxiesHTTPProxy.\n");
    } else if (!SCDictionary_GetValueType(proxies, kSCPropNetProxiesHTTPPort, &portType) ||
               portType != SC_VALUE_NUMBER) {
        Log("HTTP: Couldn't find value of kSCPropNetProxiesHTTPPort.\n");
    } else if (!SCDictionary_GetInt32(proxies, kSCPropNetProxiesHTTPPort, &port)) {
        Log("HTTP: Couldn't derive port value from kSCPropNetProxiesHTTPPort.\n");
    } else if (port < 1 || port > 65534) {
        Log("HTTP: Invalid value of port : %d.\n", port);
    } else {
        // The text is formatted before the dictionary is released below, so the result does not
        // depend on host staying valid.
        proxy = Str_SafeAsprintf(NULL, "%s:%d", host, port);
    }
    SCDictionary_Release(proxies);
    return proxy;
}

// The configured proxy, preferences first; NULL for none.
static char *HttpUtilGetProxy(void)
{
    // This switch turns off both sources, the system settings included.
    if (!Preference_GetBool(TRUE, "pref.http.useProxy")) {
        return NULL;
    }
    char *proxy = HttpUtilGetPrefProxy();
    return proxy != NULL ? proxy : HttpUtilGetSystemProxy();
}

static Bool IsHttpScheme(const char *scheme)
{
    return strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
}

// The proxy's host and port; FALSE when it is not "[http[s]://]host[:port][/]".
static Bool ParseProxy(const char *proxy, char **host, uint16 *port)
{
    char *scheme = NULL;
    char *path = NULL;
    Bool ok = HttpUtilParseUrl(proxy, TRUE, &scheme, host, port, &path, NULL);
    if (ok && (!IsHttpScheme(scheme) || strcmp(path, "/") != 0)) {
        // The host is freed and cleared here because it is a field of the caller's target, which
        // HttpUtilFreeTarget frees again after a failure.
        free(*host);
        *host = NULL;
        ok = FALSE;
    }
    free(scheme);
    free(path);
    return ok;
}

Bool HttpUtilGetTarget(const char *url, HttpTarget *target)
{
    // Clearing the target first lets each failure path below call HttpUtilFreeTarget, whichever
    // fields were filled by then.
    memset(target, 0, sizeof *target);
    char *scheme = NULL;
    Bool ok = HttpUtilParseUrl(url, TRUE, &scheme, &target->urlHost, &target->urlPort,
                               &target->urlPath, &target->isHttps);
    if (ok && !IsHttpScheme(scheme)) {
        ok = FALSE;
    }
    free(scheme);
    if (!ok) {
        Log("HTTP: Invalid URL '%s'.\n", HttpUtilRedactUrl(url).c_str());
        HttpUtilFreeTarget(target);
        return FALSE;
    }

    char *proxy = HttpUtilGetProxy();
    if (proxy == NULL) {
        target->connectHost = Util_SafeStrdup(target->urlHost);
        target->connectPort = target->urlPort;
    } else if (ParseProxy(proxy, &target->connectHost, &target->connectPort)) {
        // Only the connect fields describe the proxy; urlHost, urlPort and isHttps stay those of
        // the URL, since the Host line and the choice of request target depend on them.
        target->viaProxy = TRUE;
    } else {
        Log("HTTP: Invalid HTTP proxy URL '%s'.\n", HttpUtilRedactUrl(proxy).c_str());
        ok = FALSE;
    }
    free(proxy);
    if (!ok) {
        HttpUtilFreeTarget(target);
    }
    return ok;
}

void HttpUtilFreeTarget(HttpTarget *target)
{
    free(target->urlHost);
    free(target->urlPath);
    free(target->connectHost);
    // Zeroing the fields makes a second call on the same target harmless.
    memset(target, 0, sizeof *target);
}

Bool HttpUtil_GetConnectInfo(const char *url, char **connectHost, char **urlHost,
                             uint16 *connectPort, Bool *isHttps, Bool *viaProxy)
{
    HttpTarget target;
    if (!HttpUtilGetTarget(url, &target)) {
        return FALSE;
    }
    if (connectHost != NULL) {
        *connectHost = target.connectHost;
        // Ownership moves to the caller; clearing the field keeps HttpUtilFreeTarget from freeing
        // the text just handed out. Texts the caller did not ask for are freed there.
        target.connectHost = NULL;
    }
    if (urlHost != NULL) {
        *urlHost = target.urlHost;
        target.urlHost = NULL;
    }
    if (connectPort != NULL) {
        *connectPort = target.connectPort;
    }
    if (isHttps != NULL) {
        *isHttps = target.isHttps;
    }
    if (viaProxy != NULL) {
        *viaProxy = target.viaProxy;
    }
    HttpUtilFreeTarget(&target);
    return TRUE;
}

char *HttpUtilHostHeaderValue(const HttpTarget *target)
{
    // The default follows the URL's scheme, even through a proxy: https on port 443 gives "h",
    // http on port 443 gives "h:443".
    uint16 defaultPort = target->isHttps ? 443 : 80;
    if (target->urlPort == defaultPort) {
        return Util_SafeStrdup(target->urlHost);
    }
    return Str_SafeAsprintf(NULL, "%s:%u", target->urlHost, (unsigned)target->urlPort);
}

char *HttpUtilGetRequestText(const char *url, const HttpTarget *target)
{
    // A plain proxy needs the whole URL; a server (or a CONNECT tunnel) wants the path.
    const char *requestTarget = target->viaProxy && !target->isHttps ? url : target->urlPath;
    char *host = HttpUtilHostHeaderValue(target);
    char *request =
        Str_SafeAsprintf(NULL, "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n", requestTarget, host);
    free(host);
    return request;
}

Bool HttpUtil_BuildGetRequest(const char *url, char **connectHost, uint16 *connectPort,
                              Bool *isHttps, char **request)
{
    HttpTarget target;
    if (!HttpUtilGetTarget(url, &target)) {
        return FALSE;
    }
    if (request != NULL) {
        *request = HttpUtilGetRequestText(url, &target);
    }
    if (connectHost != NULL) {
        *connectHost = target.connectHost;
        target.connectHost = NULL;
    }
    if (connectPort != NULL) {
        *connectPort = target.connectPort;
    }
    if (isHttps != NULL) {
        *isHttps = target.isHttps;
    }
    HttpUtilFreeTarget(&target);
    return TRUE;
}

void HttpUtil_BuildRequest(const char *path, const char *host, int connectionMode, uint64 offset,
                           uint64 length, Bool isHead, Bool viaProxy, char **request,
                           size_t *requestLength)
{
    const char *version = connectionMode == HTTP_CONNECTION_HTTP11 ? "1.1" : "1.0";
    std::string text;
    char *head;
    if (isHead) {
        head = Str_SafeAsprintf(NULL, "HEAD %s HTTP/%s\r\nHost: %s\r\n", path, version, host);
    } else {
        // The last position in a Range is inclusive, hence the - 1: offset 100 and length 50 ask
        // for bytes=100-149. length must be at least 1.
        head = Str_SafeAsprintf(NULL, "GET %s HTTP/%s\r\nRange: bytes=%llu-%llu\r\nHost: %s\r\n",
                                path, version, (unsigned long long)offset,
                                (unsigned long long)(offset + length - 1), host);
    }
    text = head;
    free(head);
    // An HTTP/1.0 connection closes after the response unless keep-alive is asked for, while
    // HTTP/1.1 keeps it open by default, so only this mode adds the lines.
    if (connectionMode == HTTP_CONNECTION_KEEP_ALIVE) {
        text += "Connection: Keep-Alive\r\n";
        if (viaProxy) {
            text += "Proxy-Connection: Keep-Alive\r\n";
        }
    }
    text += "\r\n";
    *request = Util_SafeStrdup(text.c_str());
    if (requestLength != NULL) {
        *requestLength = text.size();
    }
}

Bool HttpUtil_IsSuccessStatus(int status)
{
    // 206 is the answer to a request with a Range line.
    return status == 200 || status == 206;
}

// The text of buf before its NUL or its bufLen-th byte, whichever comes first.
static std::string BoundedText(const char *buf, size_t bufLen)
{
    return std::string(buf, strnlen(buf, bufLen));
}

Bool HttpUtil_GetContentRange(const char *buf, size_t bufLen, const char *name, uint64 *first,
                              uint64 *last)
{
    std::string text = BoundedText(buf, bufLen);
    size_t at = text.find(name);
    // The + 2 skips the colon and the character after it: for "Content-Range: bytes 0-99/200" the
    // value starts 15 bytes after at. When the name is not found the sum wraps around, which does
    // no harm because at is tested before valueAt is used.
    size_t valueAt = at + strlen(name) + 2;
    if (at == std::string::npos || valueAt > text.size()) {
        return FALSE;
    }
    const char *p = text.c_str() + valueAt;
    p += strspn(p, " \t");
    if (strncmp(p, "bytes", 5) != 0 || strspn(p + 5, " \t") == 0) {
        return FALSE;
    }
    p += 5;
    p += strspn(p, " \t");
    uint64 a;
    uint64 b;
    // strchr also matches the terminating NUL, so the range may end the text as well as stand
    // before '/', '\r' or a space. The outputs are set only when both numbers parse.
    if (!StrUtil_ParseDigits(&p, UINT64_MAX, &a) || *p++ != '-' ||
        !StrUtil_ParseDigits(&p, UINT64_MAX, &b) || strchr("/\r ", *p) == NULL) {
        return FALSE;
    }
    *first = a;
    *last = b;
    return TRUE;
}

// A Content-Length value: digits between optional blanks, within int64.
static Bool ParseContentLength(const std::string &text, int64 *length)
{
    const char *p = text.c_str() + strspn(text.c_str(), " \t");
    uint64 value;
    // The upper bound INT64_MAX keeps the cast below from changing the value. Anything but blanks
    // after the digits, as in "10 x", is refused.
    if (!StrUtil_ParseDigits(&p, INT64_MAX, &value) || p[strspn(p, " \t")] != '\0') {
        return FALSE;
    }
    *length = (int64)value;
    return TRUE;
}

Bool HttpUtil_GetHeaderValue(const char *buf, size_t bufLen, const char *name, void *value)
{
    std::string text = BoundedText(buf, bufLen);
    size_t at = text.find(name);
    if (at == std::string::npos) {
        return FALSE;
    }
    // A header whose line has not ended yet counts as absent, so a value cut short by the end of
    // the buffer is not taken for a whole one.
    size_t end = text.find("\r\n", at + strlen(name));
    if (end == std::string::npos) {
        return FALSE;
    }
    if (value == NULL) {
        return TRUE;
    }
    // The MIN handles an empty value: in "Connection:\r\n" the line ends 11 bytes after at but the
    // value would start at 12, and the length end - valueAt would wrap. Offsets in the copy equal
    // those in buf, so the pointer stored below is good as long as buf is; its text runs on to the
    // line end and is not cut there.
    size_t valueAt = MIN(at + strlen(name) + 2, end);
    if (StrUtil_StartsWith(name, "Content-Length")) {
        return ParseContentLength(text.substr(valueAt, end - valueAt), (int64 *)value);
    } else if (StrUtil_StartsWith(name, "Transfer-Encoding") ||
               StrUtil_StartsWith(name, "Connection") ||
               StrUtil_StartsWith(name, "Proxy-Connection")) {
        *(const char **)value = buf + valueAt;
    }
    return TRUE;
}
