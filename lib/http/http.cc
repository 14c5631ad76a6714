/*
 * Downloads a URL into a stdio stream over a plain or TLS socket, directly or through a proxy, and
 * follows redirects. Both public entry points go to HttpGetData, which builds an HttpTransfer and
 * runs it: connect, optional tunnel and TLS, request, headers, status check, then either the body
 * or a nested HttpGetData for a redirect. Failing steps leave a text in the transfer's reason, and
 * HttpGetData logs it and hands out the transfer's error code. A cancel object, shared with
 * another thread under its lock, holds the socket in use so that a blocked transfer can be woken.
 */
#include "http.h"

#include <errno.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "httpInt.h"
#include "httpUtil.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "utilMem.h"

#define HTTP_HEADER_READ_SIZE 1024
#define HTTP_BODY_BUFFER_SIZE 16384
// A response whose headers go on longer than this is refused rather than buffered.
#define HTTP_MAX_HEADER_BYTES (1024 * 1024)

// Seconds one connect, send or receive may block, not a limit on the whole download. It has no
// lock, so change it while no transfer is running.
double httpIoTimeoutSec = 120.0;

// Indexed directly by error code, so the order must match the HttpError values and a new code
// needs its entry at the same position.
static const char *const httpErrorMessages[] = {
    MSG_MAGIC "(msg.http.success)Success",
    MSG_MAGIC "(msg.http.notinited)Http library not initialized",
    MSG_MAGIC "(msg.http.connect)Http connection error",
    MSG_MAGIC "(msg.http.fileNotFound)Http file not found error",
    MSG_MAGIC "(msg.http.inval)Invalid parameters",
    MSG_MAGIC "(msg.http.io)Http I/O failure after all retry attempts",
    MSG_MAGIC "(msg.http.asock)Generic http socket error",
    MSG_MAGIC "(msg.http.corruptData)Corrupt server response on connection",
    MSG_MAGIC "(msg.http.errorResponse)Server sent error response",
    MSG_MAGIC "(msg.http.ioTimeOut)Http I/O timed out",
    MSG_MAGIC "(msg.http.disconnected)Http connection disconnected",
    MSG_MAGIC "(msg.http.generic)Generic http error",
};

const char *Http_Err2MsgString(HttpError error)
{
    // The sign is tested first because the cast would turn a negative code into a huge size.
    if (error < 0 || (size_t)error >= ARRAYSIZE(httpErrorMessages)) {
        Warning("Http_Err2MsgString: unknown error code: %d\n", error);
        return MSG_MAGIC "(msg.http.unknown)Unknown error";
    }
    return httpErrorMessages[error];
}

// Skips the message id: "(msg.http.connect)Http connection error" gives "Http connection error".
// The result points into a constant string, so callers must not free it.
const char *Http_Err2String(HttpError error)
{
    const char *text = Http_Err2MsgString(error);
    const char *close = strchr(text, ')');
    return close != NULL ? close + 1 : text;
}

/*
 * Text helpers.
 */

static std::string Format(const char *fmt, ...) PRINTF_DECL(1, 2);
static std::string Format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *text = Str_SafeVasprintf(NULL, fmt, args);
    va_end(args);
    std::string result = text;
    free(text);
    return result;
}

// The reason for a failed read or write of the socket.
static std::string IoFailure(const char *what)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return Format("%s timed out after %g seconds", what, httpIoTimeoutSec);
    }
    return Format("%s failed: %s", what, strerror(errno));
}

/*
 * Cancelling: the socket a transfer is on, shut down by another thread.
 */

struct HttpCancel {
    std::mutex lock;
    int fd = -1;  // the transfer's open socket
    bool cancelled = false;
};

HttpCancel *Http_NewCancel(void)
{
    return new HttpCancel;
}

// Transfers keep a bare pointer to the object, so free it only after the transfer has returned and
// no thread can still call Http_Cancel.
void Http_FreeCancel(HttpCancel *cancel)
{
    delete cancel;
}

void Http_Cancel(HttpCancel *cancel)
{
    std::lock_guard<std::mutex> hold(cancel->lock);
    // The flag is set even when no socket is open, which covers a cancel during the name lookup or
    // between two connections: the next HttpCancelWatch sees it and refuses.
    cancel->cancelled = true;
    if (cancel->fd >= 0) {
        // shutdown wakes a thread blocked on the socket but leaves the descriptor open; closing it
        // stays the job of the transfer's thread. The lock is held here, so HttpCancelForget, and
        // the close after it, must wait.
        shutdown(cancel->fd, SHUT_RDWR);
    }
}

// Hands the new socket to cancel; FALSE when the transfer was cancelled already.
static Bool HttpCancelWatch(HttpCancel *cancel, int fd)
{
    if (cancel == NULL) {
        return TRUE;
    }
    std::lock_guard<std::mutex> hold(cancel->lock);
    if (cancel->cancelled) {
        return FALSE;
    }
    cancel->fd = fd;
    return TRUE;
}

// Before the socket closes, so that a cancel never shuts down a number reused by then.
static void HttpCancelForget(HttpCancel *cancel, int fd)
{
    if (cancel != NULL) {
        std::lock_guard<std::mutex> hold(cancel->lock);
        if (cancel->fd == fd) {
            cancel->fd = -1;
        }
    }
}

/*
 * One connection: a socket, with TLS on top for https.
 */

struct HttpConnection {
    int fd = -1;
    HttpTls *tls = NULL;
    HttpCancel *cancel = NULL;

    ~HttpConnection() { Close(); }
    void Close()
    {
        // TLS runs over the socket, so it is ended while the descriptor is still open.
        if (tls != NULL) {
            HttpTls_Close(tls);
            tls = NULL;
        }
        if (fd >= 0) {
            HttpCancelForget(cancel, fd);
            close(fd);
            fd = -1;
        }
    }
};

// Returns the number of bytes read, 0 at the end of the stream and a negative value on failure. A
// plain receive interrupted by a signal is tried again.
static ssize_t HttpRead(HttpConnection *cnx, void *buf, size_t size)
{
    if (cnx->tls != NULL) {
        return HttpTls_Read(cnx->tls, buf, size);
    }
    ssize_t n;
    do {
        n = recv(cnx->fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

static Bool HttpWriteAll(HttpConnection *cnx, const char *buf, size_t size)
{
    while (size > 0) {
        ssize_t n;
        if (cnx->tls != NULL) {
            n = HttpTls_Write(cnx->tls, buf, size);
        } else {
            // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; without it
            // SIGPIPE could end the whole process.
            n = send(cnx->fd, buf, size, MSG_NOSIGNAL);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return FALSE;
        }
        // A send may take only part of the data, so the next round continues after the bytes
        // already accepted.
        buf += n;
        size -= (size_t)n;
    }
    return TRUE;
}

// A stalled peer makes connect, reads and writes fail instead of blocking for ever.
static void HttpSetTimeouts(int fd)
{
    struct timeval tv;
    tv.tv_sec = (time_t)httpIoTimeoutSec;
    // The fraction becomes microseconds: 2.5 gives tv_sec 2 and tv_usec 500000. A total of zero
    // would mean no timeout at all to the socket layer.
    tv.tv_usec = (suseconds_t)((httpIoTimeoutSec - (double)tv.tv_sec) * 1e6);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A socket connected to host and port, trying each of the host's addresses; -1 on failure.
static int HttpConnectSocket(const char *host, uint16 port, HttpCancel *cancel, std::string *reason)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *addresses = NULL;
    std::string portText = std::to_string(port);
    int rc = getaddrinfo(host, portText.c_str(), &hints, &addresses);
    if (rc != 0) {
        *reason = Format("error in getaddrinfo(%s): %s", host, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    // Stops at the first address that connects. When all of them fail, reason holds the text of
    // the last failure.
    for (struct addrinfo *ai = addresses; ai != NULL && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            *reason = "error in socket()";
            continue;
        }
        HttpSetTimeouts(fd);
        // Registered before connect, so that another thread can also interrupt a connect that is
        // blocking. After a cancel the remaining addresses are not tried.
        if (!HttpCancelWatch(cancel, fd)) {
            *reason = "cancelled";
            close(fd);
            fd = -1;
            break;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            *reason =
                Format("error in connect(): %s",
                       errno == EINPROGRESS || errno == EAGAIN ? "timed out" : strerror(errno));
            HttpCancelForget(cancel, fd);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    return fd;
}

// The status code of an "HTTP/x.y NNN ..." line, else -1.
static int HttpStatusCode(const std::string &statusLine)
{
    if (statusLine.compare(0, 5, "HTTP/") != 0) {
        return -1;
    }
    size_t space = statusLine.find(' ');
    // Three digits must follow the space. In "HTTP/1.1 200 OK" the space is at 8, so at least 12
    // characters are needed and the code is at 9 to 11.
    if (space == std::string::npos || statusLine.size() < space + 4) {
        return -1;
    }
    std::string code = statusLine.substr(space + 1, 3);
    // The digits must end the line or be followed by a space, so "HTTP/1.1 2000" is malformed and
    // not taken as 200.
    if (code.find_first_not_of("0123456789") != std::string::npos ||
        (statusLine.size() > space + 4 && statusLine[space + 4] != ' ')) {
        return -1;
    }
    int value = atoi(code.c_str());
    // Three digits can still be too small: "099" gives 99, which counts as malformed.
    return value >= 100 ? value : -1;
}

// Asks the proxy for a tunnel to the URL's host and port; its answer is read byte by byte so
// that nothing of the TLS stream behind it is consumed.
static Bool HttpOpenTunnel(HttpConnection *cnx, const HttpTarget *target, std::string *reason)
{
    std::string hostPort = Format("%s:%u", target->urlHost, (unsigned)target->urlPort);
    std::string request =
        Format("CONNECT %s HTTP/1.0\r\nHost: %s\r\n\r\n", hostPort.c_str(), hostPort.c_str());
    if (!HttpWriteAll(cnx, request.data(), request.size())) {
        *reason = IoFailure("sending CONNECT to the proxy");
        return FALSE;
    }
    std::string answer;
    // Compares only the last four bytes, which is enough because the answer grows by one byte per
    // round. The size test keeps the subtraction from wrapping while fewer than four have arrived.
    while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
        char c;
        ssize_t n = HttpRead(cnx, &c, 1);
        if (n <= 0 || answer.size() >= HTTP_MAX_HEADER_BYTES) {
            *reason = n < 0 ? IoFailure("reading the proxy's answer")
                            : std::string("proxy closed the connection before answering CONNECT");
            return FALSE;
        }
        answer += c;
    }
    std::string statusLine = answer.substr(0, answer.find("\r\n"));
    int code = HttpStatusCode(statusLine);
    // Any 2xx answer opens the tunnel; a malformed status line gives -1 and is refused by the same
    // test.
    if (code < 200 || code > 299) {
        *reason =
            Format("proxy refused the tunnel to %s: %s", hostPort.c_str(), statusLine.c_str());
        return FALSE;
    }
    return TRUE;
}

// Reads until the end of the headers (or of the stream); every byte read, body bytes
// included, ends up in response. FALSE with reason on a read failure or endless headers.
static Bool HttpReadHeaders(HttpConnection *cnx, std::string *response, std::string *reason)
{
    char chunk[HTTP_HEADER_READ_SIZE];
    while (response->find("\r\n\r\n") == std::string::npos) {
        // Tested before each read, so the buffer can pass the limit by at most one chunk of 1024
        // bytes.
        if (response->size() > HTTP_MAX_HEADER_BYTES) {
            *reason = Format("headers longer than %d bytes", HTTP_MAX_HEADER_BYTES);
            return FALSE;
        }
        ssize_t n = HttpRead(cnx, chunk, sizeof chunk);
        if (n < 0) {
            *reason = IoFailure("reading the response");
            return FALSE;
        }
        if (n == 0) {
            if (cnx->tls != NULL) {
                Warning("Http_GetData: reached eof before headers end\\r\\n\\r\\n\n");
            } else {
                Warning("Http_GetData: reached eof before headers end \\r\\n\\r\\n\n");
            }
            // An early end of stream is not a failure here. The caller gets what arrived and
            // decides, since an error status or a redirect can still be read from incomplete
            // headers.
            break;
        }
        response->append(chunk, (size_t)n);
    }
    return TRUE;
}

// The value of the first header line named name (ignoring case), spaces trimmed.
static Bool HttpFindHeader(const std::string &headers, const char *name, std::string *value)
{
    size_t nameLength = strlen(name);
    // Starting at the first line break skips the status line. Only lines ended by "\r\n" are
    // considered, so a header cut off by the end of the stream is ignored.
    size_t lineStart = headers.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        size_t lineEnd = headers.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) {
            break;
        }
        // The length test comes first so that the colon is looked up inside this line. The colon
        // must follow the name at once, which keeps "Content-Length" from matching
        // "Content-Length-X: 5".
        if (lineEnd - lineStart > nameLength &&
            strncasecmp(headers.c_str() + lineStart, name, nameLength) == 0 &&
            headers[lineStart + nameLength] == ':') {
            // For a header without a value this search runs on to the line break or beyond, so
            // first is not below lineEnd and the value becomes empty.
            size_t first = headers.find_first_not_of(" \t", lineStart + nameLength + 1);
            size_t last = headers.find_last_not_of(" \t", lineEnd - 1);
            *value = first < lineEnd ? headers.substr(first, last - first + 1) : "";
            return TRUE;
        }
        lineStart = lineEnd;
    }
    return FALSE;
}

// The redirect's target as an absolute URL, resolved against the URL it answered.
static std::string HttpResolveLocation(const char *url, const HttpTarget *target,
                                       const std::string &location)
{
    if (location.find("://") != std::string::npos) {
        return location;
    }
    const char *separator = strstr(url, "://");
    std::string scheme = separator != NULL ? std::string(url, separator - url) : "http";
    if (location.compare(0, 2, "//") == 0) {
        return scheme + ":" + location;
    }
    std::string origin =
        Format("%s://%s:%u", scheme.c_str(), target->urlHost, (unsigned)target->urlPort);
    if (!location.empty() && location[0] == '/') {
        return origin + location;
    }
    std::string path = target->urlPath;
    // The query goes first, as it may contain slashes: with path "/a/b?q=1/2" and location "c",
    // the path is cut to "/a/b", then to "/a/", and the result ends in "/a/c".
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// State of one request; a redirect gets a fresh one. url, file, depth and cancel have no defaults
// and must be set before the run. url and file are borrowed, while target, cnx and request are
// released with the object.
struct HttpTransfer {
    const char *url;  // escaped
    FILE *file;
    int depth;
    HttpCancel *cancel;
    HttpTarget target = {};
    HttpConnection cnx;
    char *request = NULL;
    std::string reason;
    // The code reported if the transfer fails before its request is sent; HttpSendRequest changes
    // it after that point.
    int error = HTTP_ERR_CONNECT;

    ~HttpTransfer()
    {
        free(request);
        HttpUtilFreeTarget(&target);
    }
};

static Bool HttpGetData(const char *url, FILE *file, int *error, int depth, HttpCancel *cancel);

// Sends the request, through a tunnel and TLS where needed, and reads the response headers.
static Bool HttpSendRequest(HttpTransfer *t, std::string *response)
{
    if (!HttpUtilGetTarget(t->url, &t->target)) {
        t->reason = "can't create request";
        return FALSE;
    }
    t->request = HttpUtilGetRequestText(t->url, &t->target);
    // Must be set before the socket is opened, because Close uses it to take the descriptor back
    // from the cancel object.
    t->cnx.cancel = t->cancel;
    t->cnx.fd =
        HttpConnectSocket(t->target.connectHost, t->target.connectPort, t->cancel, &t->reason);
    if (t->cnx.fd < 0) {
        return FALSE;
    }
    if (t->target.isHttps) {
        // Only https needs the tunnel, and it has to be open before the TLS handshake, which then
        // runs with the URL's host and not with the proxy.
        if (t->target.viaProxy && !HttpOpenTunnel(&t->cnx, &t->target, &t->reason)) {
            return FALSE;
        }
        char *tlsReason = NULL;
        t->cnx.tls = HttpTls_Connect(t->cnx.fd, t->target.urlHost, &tlsReason);
        if (t->cnx.tls == NULL) {
            t->reason = Format("error in SSL_Connect(): %s", tlsReason);
            free(tlsReason);
            return FALSE;
        }
    }
    if (!HttpWriteAll(&t->cnx, t->request, strlen(t->request))) {
        t->reason = IoFailure("sending the request");
        return FALSE;
    }
    // From here on the connection worked, so later failures, even in the body, are reported with
    // this code.
    t->error = HTTP_ERR_FILE_NOT_FOUND;
    return HttpReadHeaders(&t->cnx, response, &t->reason);
}

// Checks the status line; FALSE with the reason for an error status or a malformed line.
static Bool HttpCheckStatus(HttpTransfer *t, const std::string &headers, int *code)
{
    std::string statusLine = headers.substr(0, headers.find("\r\n"));
    std::string check;
    std::string rest;
    size_t space = statusLine.find(' ');
    *code = HttpStatusCode(statusLine);
    if (space == std::string::npos) {
        check = Format("can't find '%s'", " ");
    } else {
        // Skips the space, three digits and another space: for "HTTP/1.1 404 Not Found" it starts
        // at 13 and leaves "Not Found". MIN matters for a line ending at the code, as substr
        // throws when its start lies past the end.
        rest = statusLine.substr(MIN(space + 5, statusLine.size()));
        if (*code < 0) {
            check = Format("malformed status line '%s'", statusLine.c_str());
        } else if (*code >= 400) {
            check = Format("%s error: %d", *code >= 500 ? "server" : "client", *code);
        }
    }
    // An empty check means success. Every well-formed code below 400 passes, so redirects get
    // through and are handled by the caller.
    if (check.empty()) {
        return TRUE;
    }
    Log("HttpParseResponse: failed to check response %s: %s\n", headers.c_str(), check.c_str());
    t->reason =
        Format("bad HTTP response %d %s to request\n%s", MAX(*code, 0), rest.c_str(), t->request);
    return FALSE;
}

// Follows a redirect; the nested transfer's result is the result.
static Bool HttpFollowRedirect(HttpTransfer *t, const std::string &headers, int *error,
                               Bool *result)
{
    std::string location;
    if (!HttpFindHeader(headers, "Location", &location) || location.empty()) {
        t->reason = "redirect without a Location header";
        return FALSE;
    }
    // depth is 0 for the first URL and grows by one per hop, so this also ends redirect loops.
    if (t->depth >= HTTP_MAX_REDIRECTS) {
        t->reason = Format("more than %d redirects", HTTP_MAX_REDIRECTS);
        return FALSE;
    }
    std::string next = HttpResolveLocation(t->url, &t->target, location);
    // A redirect may go from http to https but not back, so a download begun over TLS never
    // continues in plain text.
    if (t->target.isHttps && strncasecmp(next.c_str(), "https://", 8) != 0) {
        t->reason = Format("refusing to follow a redirect from https to '%s'", next.c_str());
        return FALSE;
    }
    // Closing first takes the old socket out of the cancel object before the nested transfer
    // registers its own, and avoids holding two connections at once.
    t->cnx.Close();
    *result = HttpGetData(next.c_str(), t->file, error, t->depth + 1, t->cancel);
    return TRUE;
}

// The Content-Length value, or -1 when there is none or it is not a number.
static int64 HttpContentLength(const std::string &headers)
{
    std::string value;
    // Eighteen digits stay below the int64 maximum of about 9.2e18, so strtoll cannot overflow. A
    // longer value counts as no length, and the body is then read to the end of the stream.
    if (!HttpFindHeader(headers, "Content-Length", &value) || value.empty() || value.size() > 18 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return strtoll(value.c_str(), NULL, 10);
}

// Writes the body, the bytes that came with the headers first, exactly as received.
static Bool HttpCopyBody(HttpTransfer *t, const char *start, size_t startLength,
                         int64 contentLength)
{
    uint64 received = 0;
    auto write = [&](const char *data, size_t size) {
        if (contentLength >= 0) {
            // Drops bytes past the announced length: with a length of 10 and 8 received, a chunk
            // of 5 is cut to 2. received never exceeds contentLength, so the subtraction cannot
            // wrap.
            size = (size_t)MIN((uint64)size, (uint64)contentLength - received);
        }
        received += size;
        if (size > 0 && fwrite(data, 1, size, t->file) != size) {
            t->reason = Format("writing to the stream failed: %s", strerror(errno));
            return FALSE;
        }
        return TRUE;
    };
    if (!write(start, startLength)) {
        return FALSE;
    }
    char *buf = (char *)Util_SafeMalloc(HTTP_BODY_BUFFER_SIZE);
    Bool ok = TRUE;
    // With a known length the loop stops at the last byte and does not wait for the server to
    // close; without one, only the end of the stream finishes the body.
    while (ok && (contentLength < 0 || received < (uint64)contentLength)) {
        ssize_t n = HttpRead(&t->cnx, buf, HTTP_BODY_BUFFER_SIZE);
        if (n < 0) {
            t->reason = IoFailure("reading the body");
            ok = FALSE;
        } else if (n == 0) {
            break;
        } else {
            ok = write(buf, (size_t)n);
        }
    }
    free(buf);
    // An end of stream before the announced length is a failure, though the bytes received so far
    // stay in the file.
    if (ok && contentLength >= 0 && received < (uint64)contentLength) {
        t->reason = Format("connection closed after %llu of %lld body bytes",
                           (unsigned long long)received, (long long)contentLength);
        ok = FALSE;
    }
    // fwrite may only have filled the stdio buffer, so an error such as a full disk can first
    // appear here; the rewind that follows has no way to report it.
    if (ok && fflush(t->file) != 0) {
        t->reason = Format("fflush failed: %s", strerror(errno));
        ok = FALSE;
    }
    return ok;
}

// FALSE means this transfer failed and HttpGetData must log it and set error. TRUE means the
// outcome is in result, which after a redirect can itself be FALSE.
static Bool HttpTransferRun(HttpTransfer *t, int *error, Bool *result)
{
    std::string response;
    if (!HttpSendRequest(t, &response)) {
        return FALSE;
    }
    size_t headersEnd = response.find("\r\n\r\n");
    std::string headers =
        response.substr(0, headersEnd == std::string::npos ? response.size() : headersEnd + 4);
    // Cuts the text at the first NUL byte. The body is still found through headersEnd, which was
    // taken from the uncut response.
    headers = headers.c_str();  // log and search the text part only
    int code;
    if (!HttpCheckStatus(t, headers, &code)) {
        return FALSE;
    }
    if (headers.find("\r\n") == std::string::npos) {
        t->reason = Format("unable to find \\r\\n in headers:\n%s\n", headers.c_str());
        return FALSE;
    }
    if (code >= 300 && code <= 399) {
        return HttpFollowRedirect(t, headers, error, result);
    }
    // Tested after the redirect branch, so a redirect is followed even if the stream ended before
    // the blank line, as long as its Location line is complete.
    if (headersEnd == std::string::npos) {
        t->reason = "couldn't find end to headers";
        return FALSE;
    }
    size_t bodyStart = headersEnd + 4;
    if (!HttpCopyBody(t, response.data() + bodyStart, response.size() - bodyStart,
                      HttpContentLength(headers))) {
        return FALSE;
    }
    // Leaves the stream at its start, so the caller can read the body at once.
    rewind(t->file);
    *result = TRUE;
    return TRUE;
}

// Sets error only on failure; after a success it still holds what the caller put there. After a
// failure the file may contain part of a body.
static Bool HttpGetData(const char *url, FILE *file, int *error, int depth, HttpCancel *cancel)
{
    if (url == NULL || file == NULL) {
        Log("Http_GetData: failed to get data for url %s: %s\n", url != NULL ? url : "(null)",
            "can't create request");
        *error = HTTP_ERR_CONNECT;
        return FALSE;
    }
    char *escaped = HttpUtil_EscapeUrl(url);
    Bool result = FALSE;
    {
        HttpTransfer t;
        t.url = escaped;
        t.file = file;
        t.depth = depth;
        t.cancel = cancel;
        if (!HttpTransferRun(&t, error, &result)) {
            Log("Http_GetData: failed to get data for url %s: %s\n",
                HttpUtilRedactUrl(escaped).c_str(), t.reason.c_str());
            *error = t.error;
            result = FALSE;
        }
    }
    free(escaped);
    return result;
}

Bool Http_GetData(const char *url, FILE *file, int *error)
{
    return HttpGetData(url, file, error, 0, NULL);
}

// Http_Cancel on the same object, from another thread, makes this call fail early. cancel must
// stay valid until it returns; NULL makes it behave like Http_GetData.
Bool Http_GetDataCancellable(const char *url, FILE *file, int *error, HttpCancel *cancel)
{
    return HttpGetData(url, file, error, 0, cancel);
}
