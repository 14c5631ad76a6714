// Internals of the connection library shared by its files and its tests.
#pragma once

#include <stdarg.h>

#include "cnx.h"

// The protocol's line buffer and the proxy status line.
#define CNX_LINE_SIZE 1024
#define CNX_PROXY_LINE_SIZE 4096
// Longest command text before CR LF.
#define CNX_MAX_COMMAND 1015

#define CNX_AUTHD_NAME "ombrix-authd"

// Limit of each wait for a byte from the daemon in milliseconds; -1 waits without limit
// (tests shorten it).
extern int cnxReadTimeoutMs;
// Limit of each wait while passing a descriptor, in milliseconds.
extern int cnxPassFdTimeoutMs;

// Records the error (text formatted, at most 1023 characters; an empty text stores none).
void CnxSetError(CnxConnection *conn, int code, const char *fmt, ...) PRINTF_DECL(3, 4);
// Releases the SSL wrapper and closes the working socket.
void CnxDisconnect(CnxConnection *conn);
// CnxSetError then CnxDisconnect.
void CnxFail(CnxConnection *conn, int code, const char *fmt, ...) PRINTF_DECL(3, 4);

Bool CnxConnectAuthd(CnxAuthParams *params, CnxConnection *conn);
Bool CnxAuthdConnect(CnxAuthParams *params, CnxConnection *conn);
Bool CnxAuthdConnectTCP(CnxConnection *conn, const char *host, int port);
// Whether host goes through the proxy given the comma-separated suffix list.
Bool CnxUseProxyForHost(const char *host, const char *noProxyList);
// Parses an HTTP status line into the status and the reason phrase (new); on FALSE *error
// is a constant text.
Bool CnxParseHttpStatus(const char *line, int *status, char **reason, const char **error);

/*
 * The daemon's line protocol.
 */

Bool CnxAuthdProtoWriteLine(CnxConnection *conn, const char *fmt, ...) PRINTF_DECL(2, 3);
// One line without its CR LF into buf.
Bool CnxAuthdProtoReadLine(CnxConnection *conn, char *buf, size_t bufSize);
// One reply into buf; its code, or 0 on failure (the connection is closed then).
int CnxAuthdProtoReadResponse2(CnxConnection *conn, char *buf, size_t bufSize);
// Reads the greeting, checks the version and records the capabilities.
Bool CnxAuthdReadGreeting(CnxConnection *conn, char *greeting, size_t size);
Bool CnxAuthdCheckAuthdVersion(CnxConnection *conn, const char *greeting);
void CnxAuthdParseCapabilities(CnxConnection *conn, const char *greeting);
// The reply without the first four characters of each line (new).
char *CnxAuthdStripReply(const char *reply);

Bool CnxAuthdProtoAuthenticate(CnxAuthParams *params, CnxConnection *conn);
Bool CnxAuthdProtoConnect(CnxAuthParams *params, CnxConnection *conn);
Bool CnxAuthdProtoStart(CnxAuthParams *params, CnxConnection *conn, Bool wait);
Bool CnxAuthdProtoReadStartResponse(CnxConnection *conn, void *arg);

// The setting that holds the key shared with the daemon for scrambled passwords.
#define CNX_SCRAMBLE_KEY_SETTING "authd.passwordScrambleKey"
// The scrambled form of password (new), or NULL.
char *CnxAuthdScramblePassword(const char *password);
// The reverse (new), or NULL for text that is not a scrambled password.
char *CnxAuthdDescramblePassword(const char *text);
// Spaces, line ends and "%" escaped as "%XX" (new).
char *CnxAuthdEscapeArg(const char *arg);

/*
 * The local daemon and the server daemon's sockets.
 */

Bool CnxAuthdConnectUnix(CnxAuthParams *params, CnxConnection *conn);
Bool CnxServerdConnectDirect(CnxAuthParams *params, CnxConnection *conn);
// The daemon executable to start (cached; owned by the module).
const char *CnxAuthdPath(void);
// Forgets the cached daemon path and the override (tests).
void CnxResetAuthdPath(void);
