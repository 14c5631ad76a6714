// The client side of the authentication daemon's line protocol.

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "cnx.h"
#include "cnxInt.h"
#include "config.h"
#include "escape.h"
#include "log.h"
#include "ssl.h"
#include "str.h"
#include "strutil.h"
#include "utilMem.h"
#include "vm_assert.h"

#define CNX_GREETING_PREFIX "220 Ombrix Authentication Daemon Version "
#define CNX_AUTHD_MAJOR 1
#define CNX_AUTHD_MAX_MINOR 10

// Key shared with the daemon for the "XPAS" password form, unless the setting holds another.
#define CNX_SCRAMBLE_KEY_DEFAULT "q7Lm2Rx9"

int cnxReadTimeoutMs = -1;

/*
 * Lines.
 */

static Bool CnxAuthdProtoWriteAll(CnxConnection *conn, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = SSL_Write(conn->sslSock, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            CnxFail(conn, CNX_ERR_LOST, "Error writing to ombrix-authd socket. Reason: %s",
                    strerror(n == 0 ? EPIPE : errno));
            return FALSE;
        }
        data += n;
        len -= (size_t)n;
    }
    return TRUE;
}

Bool CnxAuthdProtoWriteLine(CnxConnection *conn, const char *fmt, ...)
{
    if (conn->sock == -1 || conn->sslSock == NULL) {
        CnxSetError(conn, CNX_ERR_NO_SOCKET, "%s", "");
        return FALSE;
    }
    char line[CNX_LINE_SIZE];
    va_list args;
    va_start(args, fmt);
    int len = Str_Vsnprintf(line, CNX_MAX_COMMAND + 1, fmt, args);
    va_end(args);
    Bool ok = FALSE;
    if (len < 0) {
        // A cut command could name another path or service than the caller's.
        CnxFail(conn, CNX_ERR_CREDENTIALS, "Command to ombrix-authd too long");
    } else {
        memcpy(line + len, "\r\n", 2);
        ok = CnxAuthdProtoWriteAll(conn, line, len + 2);
    }
    explicit_bzero(line, sizeof line);  // may have held a password
    return ok;
}

// Reads one byte, waiting at most cnxReadTimeoutMs; the result of the read.
static ssize_t CnxAuthdProtoReadByte(CnxConnection *conn, char *byte)
{
    for (;;) {
        if (cnxReadTimeoutMs >= 0 && SSL_Pending(conn->sslSock) == 0) {
            struct pollfd pfd = {conn->sock, POLLIN, 0};
            int ready = poll(&pfd, 1, cnxReadTimeoutMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
        ssize_t n = SSL_Read(conn->sslSock, byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

Bool CnxAuthdProtoReadLine(CnxConnection *conn, char *buf, size_t bufSize)
{
    if (conn->sock == -1 || conn->sslSock == NULL) {
        CnxSetError(conn, CNX_ERR_NO_SOCKET, "%s", "");
        return FALSE;
    }
    size_t len = 0;
    for (;;) {
        if (len + 1 >= bufSize) {
            CnxFail(conn, CNX_ERR_MALFORMED,
                    "Buffer overrun while reading from network connection");
            return FALSE;
        }
        char byte;
        ssize_t n = CnxAuthdProtoReadByte(conn, &byte);
        if (n == 0) {
            CnxFail(conn, CNX_ERR_LOST, "Connection terminated by server");
            return FALSE;
        }
        if (n < 0) {
            CnxFail(conn, CNX_ERR_LOST, "Error reading from ombrix-authd socket. Reason: %s",
                    strerror(errno));
            return FALSE;
        }
        if (byte == '\n') {
            if (len == 0 || buf[len - 1] != '\r') {
                CnxFail(conn, CNX_ERR_MALFORMED, "Malformed response from server");
                return FALSE;
            }
            buf[len - 1] = '\0';
            return TRUE;
        }
        buf[len++] = byte;
    }
}

/*
 * Replies.
 */

// The code at the start of a reply line and whether more lines follow; FALSE for a line that
// does not begin with a code and a space or hyphen.
static Bool CnxAuthdParseCode(const char *line, int *code, Bool *more)
{
    int value = 0;
    int digits = 0;
    while (line[digits] >= '0' && line[digits] <= '9') {
        if (digits == 9) {
            return FALSE;
        }
        value = value * 10 + (line[digits] - '0');
        digits++;
    }
    if (digits == 0 || value == 0 || (line[digits] != ' ' && line[digits] != '-')) {
        return FALSE;
    }
    *code = value;
    *more = line[digits] == '-';
    return TRUE;
}

int CnxAuthdProtoReadResponse2(CnxConnection *conn, char *buf, size_t bufSize)
{
    if (conn->sock == -1) {
        CnxSetError(conn, CNX_ERR_NO_SOCKET, "%s", "");
        return 0;
    }
    char line[CNX_LINE_SIZE];
    int code = 0;
    size_t used = 0;
    Bool full = FALSE;
    Bool more = TRUE;
    buf[0] = '\0';
    while (more) {
        if (!CnxAuthdProtoReadLine(conn, line, sizeof line)) {
            return 0;
        }
        size_t len = strlen(line);
        if (len <= 3) {
            CnxFail(conn, CNX_ERR_MALFORMED, "Badly formed response from ombrix-authd: '%s'", line);
            return 0;
        }
        if (code == 0 || strncmp(line, "    ", 4) != 0) {
            int lineCode;
            if (!CnxAuthdParseCode(line, &lineCode, &more)) {
                CnxFail(conn, CNX_ERR_MALFORMED, "Badly formed response from ombrix-authd: '%s'",
                        line);
                return 0;
            }
            if (code != 0 && lineCode != code) {
                CnxFail(conn, CNX_ERR_MALFORMED,
                        "Error code mismatch in multi-line ombrix-authd response. First line "
                        "error code %d, next line %d.",
                        code, lineCode);
                return 0;
            }
            code = lineCode;
        } else {
            more = TRUE;
        }

        if (!full && len + (more ? 1 : 0) + 1 <= bufSize - used) {
            memcpy(buf + used, line, len);
            used += len;
            if (more) {
                buf[used++] = '\n';
            }
            buf[used] = '\0';
            continue;
        }
        if (!full) {
            full = TRUE;
            Warning("Buffer full, discarding the rest of the data\n");
            Warning("buffer: %s\n", buf);
        }
        Warning("discarded: %s\n", line);
    }
    return code;
}

char *CnxAuthdStripReply(const char *reply)
{
    char *text = (char *)Util_SafeMalloc(strlen(reply) + 1);
    char *out = text;
    const char *line = reply;
    for (;;) {
        const char *end = strchr(line, '\n');
        size_t len = end != NULL ? (size_t)(end - line) : strlen(line);
        if (len < 4) {
            // The rest stays as it is.
            strcpy(out, line);
            return text;
        }
        memcpy(out, line + 4, len - 4);
        out += len - 4;
        if (end == NULL) {
            *out = '\0';
            return text;
        }
        *out++ = '\n';
        line = end + 1;
    }
}

/*
 * Greeting.
 */

// "major.minor" at text, ended by the end of the greeting or a separator.
static Bool CnxAuthdParseVersion(const char *text, uint64 *major, uint64 *minor)
{
    const char *p = text;
    return StrUtil_ParseDigits(&p, UINT32_MAX, major) && *p++ == '.' &&
           StrUtil_ParseDigits(&p, UINT32_MAX, minor) &&
           (*p == '\0' || *p == ' ' || *p == ':' || *p == ',');
}

Bool CnxAuthdCheckAuthdVersion(CnxConnection *conn, const char *greeting)
{
    const char *version = strstr(greeting, "Version ");
    uint64 major = 0;
    uint64 minor = 0;
    if (version != NULL) {
        version += strlen("Version ");
    }
    if (strncmp(greeting, CNX_GREETING_PREFIX, strlen(CNX_GREETING_PREFIX)) != 0 ||
        version == NULL || !CnxAuthdParseVersion(version, &major, &minor) ||
        major != CNX_AUTHD_MAJOR || minor > CNX_AUTHD_MAX_MINOR) {
        CnxFail(conn, CNX_ERR_VERSION,
                "ombrix-authd version (%s) does not match that of client (%u.%u)",
                version != NULL ? version : "", CNX_AUTHD_MAJOR, CNX_AUTHD_MAX_MINOR);
        return FALSE;
    }
    return TRUE;
}

void CnxAuthdParseCapabilities(CnxConnection *conn, const char *greeting)
{
    conn->useSSL = strstr(greeting, "SSL") != NULL;
    conn->argsSupported = strstr(greeting, "RUXARGS supported") != NULL;
    conn->serverdSOAP = strstr(greeting, "ServerDaemonProtocol:SOAP") != NULL;
    int protocols = 0;
    const char *mks = strstr(greeting, "MKSDisplayProtocol:");
    if (mks != NULL) {
        if (strstr(mks, "IPC") != NULL) {
            protocols |= CNX_MKS_DISPLAY_IPC;
        }
        if (strstr(mks, "VNC") != NULL) {
            protocols |= CNX_MKS_DISPLAY_VNC;
        }
    }
    conn->mksDisplayProtocols = protocols != 0 ? protocols : CNX_MKS_DISPLAY_IPC;
}

Bool CnxAuthdReadGreeting(CnxConnection *conn, char *greeting, size_t size)
{
    if (CnxAuthdProtoReadResponse2(conn, greeting, size) == 0) {
        Log("%s: Returning false because CnxAuthdProtoReadResponse2 failed\n", "CnxAuthdConnect");
        return FALSE;
    }
    if (!CnxAuthdCheckAuthdVersion(conn, greeting)) {
        Log("%s: Returning false because CnxAuthdCheckAuthdVersion failed\n", "CnxAuthdConnect");
        return FALSE;
    }
    CnxAuthdParseCapabilities(conn, greeting);
    return TRUE;
}

/*
 * Passwords and arguments.
 */

// The shared key (new), or NULL when the setting is empty.
static char *CnxAuthdScrambleKey(void)
{
    char *key = Config_GetString(CNX_SCRAMBLE_KEY_DEFAULT, CNX_SCRAMBLE_KEY_SETTING);
    if (key != NULL && key[0] == '\0') {
        free(key);
        key = NULL;
    }
    return key;
}

static void CnxAuthdXor(uint8 *data, size_t len, const char *key)
{
    size_t keyLen = strlen(key);
    for (size_t i = 0; i < len; i++) {
        data[i] ^= (uint8)key[i % keyLen] ^ 0x80;
    }
}

char *CnxAuthdScramblePassword(const char *password)
{
    char *key = CnxAuthdScrambleKey();
    if (key == NULL) {
        return NULL;
    }
    size_t len = strlen(password);
    size_t padded = (len + 2) / 3 * 3;
    uint8 *data = (uint8 *)calloc(padded + 1, 1);
    char *text = NULL;
    if (data != NULL) {
        memcpy(data, password, len);
        CnxAuthdXor(data, padded, key);
        if (!Base64_EasyEncode(data, padded, &text)) {
            text = NULL;
        }
        explicit_bzero(data, padded);
        free(data);
    }
    explicit_bzero(key, strlen(key));
    free(key);
    return text;
}

char *CnxAuthdDescramblePassword(const char *text)
{
    size_t textLen = strlen(text);
    if (textLen % 4 != 0 || !Base64_ValidEncoding(text, textLen)) {
        return NULL;
    }
    char *key = CnxAuthdScrambleKey();
    if (key == NULL) {
        return NULL;
    }
    uint8 *data = NULL;
    size_t len = 0;
    char *password = NULL;
    if (Base64_EasyDecode(text, &data, &len)) {
        password = (char *)calloc(len + 1, 1);
        if (password != NULL) {
            memcpy(password, data, len);
            CnxAuthdXor((uint8 *)password, len, key);
        }
        explicit_bzero(data, len);
        free(data);
    }
    explicit_bzero(key, strlen(key));
    free(key);
    return password;
}

char *CnxAuthdEscapeArg(const char *arg)
{
    int escaped[256] = {0};
    escaped[(uint8)' '] = escaped[(uint8)'\n'] = escaped[(uint8)'\r'] = escaped[(uint8)'%'] = 1;
    char *text = Escape_Do('%', escaped, arg, strlen(arg), NULL);
    ASSERT_MEM_ALLOC(text);
    return text;
}

/*
 * Login.
 */

// Sends the password, scrambled when asked to and possible.
static Bool CnxAuthdSendPassword(CnxAuthParams *params, CnxConnection *conn)
{
    char *scrambled = params->scramblePassword ? CnxAuthdScramblePassword(params->password) : NULL;
    if (scrambled == NULL) {
        params->scramblePassword = FALSE;
        return CnxAuthdProtoWriteLine(conn, "PASS %s", params->password);
    }
    Bool ok = CnxAuthdProtoWriteLine(conn, "XPAS %s", scrambled);
    explicit_bzero(scrambled, strlen(scrambled));
    free(scrambled);
    return ok;
}

Bool CnxAuthdProtoAuthenticate(CnxAuthParams *params, CnxConnection *conn)
{
    switch (params->authType) {
        case CNX_AUTHTYPE_LOCAL:
        case CNX_AUTHTYPE_SESSION:
            return TRUE;
        case CNX_AUTHTYPE_PASSWORD:
            break;
        default:
            NOT_REACHED();
    }
    // Credentials cross a network only inside TLS: a daemon (or someone in between) that
    // leaves SSL out of its greeting gets no password, scrambled or not.
    if (params->transport == CNX_TRANSPORT_TCP && !conn->useSSL) {
        CnxFail(conn, CNX_ERR_NETWORK, "server does not offer SSL");
        return FALSE;
    }
    char reply[CNX_LINE_SIZE];
    if (!CnxAuthdProtoWriteLine(conn, "USER %s", params->userName)) {
        return FALSE;
    }
    int code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply);
    if (code == 331) {
        if (!CnxAuthdSendPassword(params, conn)) {
            return FALSE;
        }
        code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply);
    }
    switch (code) {
        case 0:
            return FALSE;
        case 230:
            return TRUE;
        case 530:
            CnxFail(conn, CNX_ERR_PERMISSION, "Login (username/password) incorrect");
            return FALSE;
        default:
            CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
            return FALSE;
    }
}

/*
 * Connect commands.
 */

static Bool CnxAuthdIsConnectReply(const char *reply)
{
    return strncmp(reply, "200 Connect ", strlen("200 Connect ")) == 0;
}

static void CnxFailStripped(CnxConnection *conn, int code, const char *reply)
{
    char *text = CnxAuthdStripReply(reply);
    CnxFail(conn, code, "%s", text);
    free(text);
}

// Parses "ticket,host,port" after "630 Ticket " into the connection.
static Bool CnxAuthdParseTicket(CnxConnection *conn, const char *reply)
{
    const char *ticket = reply + strlen("630 Ticket ");
    const char *host = strchr(ticket, ',');
    const char *port = host != NULL ? strchr(host + 1, ',') : NULL;
    if (port == NULL) {
        CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
        return FALSE;
    }
    port++;
    char *end;
    errno = 0;
    long value = strtol(port, &end, 10);
    if (end == port || *port < '0' || *port > '9' || errno == ERANGE || value <= 0 ||
        value > 65535 || (*end != '\0' && *end != '\n' && *end != ' ')) {
        CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
        return FALSE;
    }
    free(conn->ticket.ticket);
    free(conn->ticket.host);
    conn->ticket.ticket = Util_SafeStrndup(ticket, host - ticket);
    conn->ticket.host = Util_SafeStrndup(host + 1, port - 1 - (host + 1));
    conn->ticket.port = (int)value;
    conn->hasTicket = TRUE;
    return TRUE;
}

// The daemon's refusals of a virtual machine, the same for every request naming one.
static void CnxAuthdVMRefusal(CnxConnection *conn, int code, const char *reply)
{
    switch (code) {
        case 550:
            CnxFailStripped(conn, CNX_ERR_PERMISSION, reply);
            break;
        case 551:
            CnxFailStripped(conn, CNX_ERR_NOT_FOUND, reply);
            break;
        case 552:
            CnxFail(conn, CNX_ERR_LOCAL_CONSOLE,
                    "Check to see if it is running in a Local Console.");
            break;
        default:  // 553
            CnxFail(conn, CNX_ERR_NOT_FOUND, "Virtual machine config file does not exist.");
            break;
    }
}

static Bool CnxAuthdVMReply(CnxConnection *conn, int code, const char *reply)
{
    switch (code) {
        case 200:
            if (CnxAuthdIsConnectReply(reply)) {
                return TRUE;
            }
            CnxFailStripped(conn, CNX_ERR_UNEXPECTED, reply);
            return FALSE;
        case 513:
            CnxFailStripped(conn, CNX_ERR_PASS_FD, reply);
            return FALSE;
        case 550:
        case 551:
        case 552:
        case 553:
            CnxAuthdVMRefusal(conn, code, reply);
            return FALSE;
        case 630:
            if (strncmp(reply, "630 Ticket ", strlen("630 Ticket ")) == 0) {
                return CnxAuthdParseTicket(conn, reply);
            }
            CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
            return FALSE;
        default:  // 511 and anything else
            CnxFailStripped(conn, CNX_ERR_UNEXPECTED, reply);
            return FALSE;
    }
}

// The argument form: "CONNECT_ARGV " + escaped arguments, path and service.
static Bool CnxAuthdSendVMArgv(CnxAuthParams *params, CnxConnection *conn)
{
    const char *command = params->debug ? "CONNECT_DEBUG_ARGV " : "CONNECT_ARGV ";
    char *cfgPath = CnxAuthdEscapeArg(params->cfgPath);
    char *service = CnxAuthdEscapeArg(params->service);
    size_t total = strlen(command) + strlen(cfgPath) + strlen(service) + 3;
    for (int i = 0; i < params->argCount; i++) {
        total += strlen(params->args[i]) + 1;
    }
    Bool ok = FALSE;
    if (total > CNX_LINE_SIZE) {
        CnxFail(conn, CNX_ERR_CREDENTIALS, "%s", "");
    } else {
        char line[CNX_LINE_SIZE + 1];
        Str_Strcpy(line, command, sizeof line);
        for (int i = 0; i < params->argCount; i++) {
            Str_Strcat(line, params->args[i], sizeof line);
            Str_Strcat(line, " ", sizeof line);
        }
        Str_Snprintf(line + strlen(line), sizeof line - strlen(line), "%s %s ", cfgPath, service);
        ok = CnxAuthdProtoWriteLine(conn, "%s", line);
    }
    free(cfgPath);
    free(service);
    return ok;
}

static Bool CnxAuthdSendVMConnect(CnxAuthParams *params, CnxConnection *conn)
{
    if (params->startVM && conn->argsSupported) {
        return CnxAuthdSendVMArgv(params, conn);
    }
    const char *command = params->startVM ? "CONNECT " : "CONNECT_NOSTART ";
    if (params->id != 0) {
        return CnxAuthdProtoWriteLine(conn, "%s%s %s,id:%u", command, params->cfgPath,
                                      params->service, params->id);
    }
    return CnxAuthdProtoWriteLine(conn, "%s%s %s", command, params->cfgPath, params->service);
}

Bool CnxAuthdProtoConnect(CnxAuthParams *params, CnxConnection *conn)
{
    char reply[CNX_LINE_SIZE];
    int code;
    switch (params->connecteeType) {
        case CONNECTEE_TYPE_SERVERD:
            if (!CnxAuthdProtoWriteLine(conn, "GLOBAL %s", params->service) ||
                (code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply)) == 0) {
                return FALSE;
            }
            if (code == 200 && CnxAuthdIsConnectReply(reply)) {
                return TRUE;
            }
            CnxFail(conn, code == 550 ? CNX_ERR_PERMISSION : CNX_ERR_UNEXPECTED, "%s", reply);
            return FALSE;

        case CONNECTEE_TYPE_VM:
            if (!CnxAuthdSendVMConnect(params, conn) ||
                (code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply)) == 0) {
                return FALSE;
            }
            return CnxAuthdVMReply(conn, code, reply);

        case CONNECTEE_TYPE_ZORVA:
            if (!CnxAuthdProtoWriteLine(conn, "CONNECT_ZORVA %s", params->service) ||
                (code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply)) == 0) {
                return FALSE;
            }
            if (code == 200 && CnxAuthdIsConnectReply(reply)) {
                return TRUE;
            }
            CnxFail(conn,
                    code == 500   ? CNX_ERR_VERSION
                    : code == 550 ? CNX_ERR_PERMISSION
                                  : CNX_ERR_UNEXPECTED,
                    "%s", reply);
            return FALSE;

        case CONNECTEE_TYPE_PROXY:
            if (params->sessionId != NULL &&
                !CnxAuthdProtoWriteLine(conn, "SESSION %s", params->sessionId)) {
                return FALSE;
            }
            if (!CnxAuthdProtoWriteLine(conn, "PROXY %s", params->service) ||
                (code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply)) == 0) {
                return FALSE;
            }
            if (code == 200) {
                return TRUE;
            }
            CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
            return FALSE;

        default:
            NOT_REACHED();
    }
}

/*
 * Starting a VM.
 */

Bool CnxAuthdProtoReadStartResponse(CnxConnection *conn, void *)
{
    char reply[CNX_LINE_SIZE];
    int code = CnxAuthdProtoReadResponse2(conn, reply, sizeof reply);
    switch (code) {
        case 0:
            return FALSE;
        case 200:
            if (strncmp(reply, "200 Start ", strlen("200 Start ")) == 0) {
                return TRUE;
            }
            CnxFail(conn, CNX_ERR_UNEXPECTED, "%s", reply);
            return FALSE;
        case 550:
        case 551:
        case 552:
        case 553:
            CnxAuthdVMRefusal(conn, code, reply);
            return FALSE;
        default:  // 511 and anything else
            CnxFailStripped(conn, CNX_ERR_UNEXPECTED, reply);
            return FALSE;
    }
}

Bool CnxAuthdProtoStart(CnxAuthParams *params, CnxConnection *conn, Bool wait)
{
    if (!CnxAuthdProtoWriteLine(conn, "%s%s", params->debug ? "STARTDEBUG " : "START ",
                                params->cfgPath)) {
        return FALSE;
    }
    if (wait) {
        return CnxAuthdProtoReadStartResponse(conn, NULL);
    }
    conn->responseFn = CnxAuthdProtoReadStartResponse;
    return TRUE;
}
