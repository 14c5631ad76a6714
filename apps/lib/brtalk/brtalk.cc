#include "brtalk.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base64.h"
#include "config.h"
#include "file.h"
#include "locations.h"
#include "log.h"

const BRTalkMsgTypeInfo BRTalkMsgTypes[8] = {
    {BRTALK_MSG_HELLO, 5, "HELLO"}, {BRTALK_MSG_HELLO_RESP, 10, "HELLO_RESP"},
    {BRTALK_MSG_CREA, 4, "CREA"},   {BRTALK_MSG_CREA_RESP, 9, "CREA_RESP"},
    {BRTALK_MSG_LOOK, 4, "LOOK"},   {BRTALK_MSG_LOOK_RESP, 9, "LOOK_RESP"},
    {BRTALK_MSG_BYE, 3, "BYE"},     {BRTALK_MSG_BYE_RESP, 8, "BYE_RESP"},
};

namespace {

const char kProductName[] = "Ombrix Halvar";
const char kBuildString[] = "zavez-204229";
const size_t kMaxHelloText = 28;
const size_t kWriteBufferSize = 1024;
const char kMessageEnd[] = "\n\n";

const uint16 kAcceptedStatuses[] = {101, 102, 103, 200, 301, 403, 404};

bool IsResponse(uint16 code)
{
    return (code & BRTALK_RESPONSE) != 0;
}

const BRTalkMsgTypeInfo *FindTypeByName(std::string_view name)
{
    for (const BRTalkMsgTypeInfo &info : BRTalkMsgTypes) {
        if (name == std::string_view(info.name, info.nameLength)) {
            return &info;
        }
    }
    return NULL;
}

// A decimal number of digits only, at most max.
bool ParseNumber(std::string_view text, uint32 max, uint32 *value)
{
    if (text.empty()) {
        return false;
    }
    uint64 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (uint64)(c - '0');
        if (n > max) {
            return false;
        }
    }
    *value = (uint32)n;
    return true;
}

bool IsAcceptedStatus(uint32 status)
{
    for (uint16 accepted : kAcceptedStatuses) {
        if (status == accepted) {
            return true;
        }
    }
    return false;
}

// The next line of the text from *pos (without its line feed; the end of the text ends the
// last one), moving *pos past it.
std::string_view NextLine(std::string_view text, size_t *pos)
{
    size_t end = text.find('\n', *pos);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    std::string_view line = text.substr(*pos, end - *pos);
    *pos = end + 1;
    return line;
}

char *CopyText(std::string_view text)
{
    char *copy = (char *)malloc(text.size() + 1);
    if (copy != NULL) {
        memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

bool AddAttribute(BRTalkMessage *msg, size_t *capacity, std::string_view line)
{
    if (msg->attrCount == BRTALK_MAX_ATTRS || line.find('\0') != std::string_view::npos) {
        return false;
    }
    if (msg->attrCount == *capacity) {
        size_t grown = *capacity == 0 ? 3 : *capacity * 2;
        void *attrs = realloc(msg->attrs, grown * sizeof *msg->attrs);
        if (attrs == NULL) {
            return false;
        }
        msg->attrs = (BRTalkAttribute *)attrs;
        *capacity = grown;
    }
    size_t colon = line.find(':');
    bool keyed = colon != std::string_view::npos && colon + 1 < line.size();
    BRTalkAttribute attr = {NULL, NULL};
    attr.key = keyed ? CopyText(line.substr(0, colon)) : NULL;
    attr.value = CopyText(keyed ? line.substr(colon + 1) : line);
    if (attr.value == NULL || (keyed && attr.key == NULL)) {
        free(attr.key);
        free(attr.value);
        return false;
    }
    msg->attrs[msg->attrCount++] = attr;
    return true;
}

BRTalkReadResult ParseHead(std::string_view text, BRTalkMessage *msg, size_t *pos)
{
    size_t end = text.find_first_of(" \n");
    const BRTalkMsgTypeInfo *info =
        end == std::string_view::npos ? NULL : FindTypeByName(text.substr(0, end));
    if (info == NULL || text[end] != (IsResponse(info->code) ? ' ' : '\n')) {
        return BRTALK_READ_BAD_TYPE;
    }
    msg->type = info->code;
    *pos = end + 1;
    if (IsResponse(info->code)) {
        uint32 status;
        if (!ParseNumber(NextLine(text, pos), 0xFFFF, &status) || !IsAcceptedStatus(status)) {
            return BRTALK_READ_BAD_NUMBER;
        }
        msg->status = (uint16)status;
    }
    if (text.substr(std::min(*pos, text.size())).substr(0, 4) == "id: ") {
        *pos += 4;
        if (!ParseNumber(NextLine(text, pos), 0xFFFFFFFF, &msg->id)) {
            return BRTALK_READ_BAD_NUMBER;
        }
    }
    return BRTALK_READ_OK;
}

// What was read ahead on one connected socket.
struct ReadAhead {
    std::string data;
    bool eof = false;
    bool skipping = false;  // dropping the rest of a message that was too long
};

std::mutex gReadAheadLock;
std::unordered_map<int, ReadAhead> gReadAhead;

// The length of the first whole message, closing empty line included; 0 when none.
size_t WholeMessageLength(const std::string &data)
{
    size_t end = data.find(kMessageEnd);
    return end == std::string::npos ? 0 : end + 2;
}

// Drops the bytes of an over-long message up to its end; TRUE when its end was reached.
bool SkipLongMessage(ReadAhead *ahead)
{
    size_t length = WholeMessageLength(ahead->data);
    if (length > 0) {
        ahead->data.erase(0, length);
        ahead->skipping = false;
        return true;
    }
    // A line feed at the end may begin the closing empty line.
    ahead->data = !ahead->data.empty() && ahead->data.back() == '\n' ? "\n" : "";
    return false;
}

// Takes bytes from the socket into the read-ahead, at most up to the message size limit.
BRTalkReadResult Fill(int sock, ReadAhead *ahead)
{
    char chunk[BRTALK_MAX_MESSAGE + 1];
    size_t room = sizeof chunk - std::min(ahead->data.size(), sizeof chunk - 1);
    for (;;) {
        ssize_t n = read(sock, chunk, room);
        if (n > 0) {
            ahead->data.append(chunk, (size_t)n);
            return BRTALK_READ_OK;
        }
        if (n == 0) {
            ahead->eof = true;
            return BRTALK_READ_OK;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return BRTALK_READ_NO_DATA;
        }
        Log("Read error, sockfd: %d, error: %s\n", sock, strerror(errno));
        return BRTALK_READ_ERROR;
    }
}

// Parses the first length bytes. When nothing whole is left, a look at the socket tells
// whether the peer closed right after this message, which then comes with result 1.
BRTalkReadResult ParseTaken(int sock, ReadAhead *ahead, size_t length, BRTalkMessage **msg)
{
    BRTalkReadResult result = BRTalk_ParseMessage(ahead->data.data(), length, msg);
    ahead->data.erase(0, length);
    if (!ahead->eof && WholeMessageLength(ahead->data) == 0 &&
        ahead->data.size() <= BRTALK_MAX_MESSAGE) {
        Fill(sock, ahead);  // a read error shows again at the next read
    }
    bool last = ahead->eof && ahead->data.empty();
    return result == BRTALK_READ_OK && last ? BRTALK_READ_CLOSED : result;
}

BRTalkReadResult ReadFrom(int sock, ReadAhead *ahead, BRTalkMessage **msg)
{
    for (;;) {
        if (ahead->skipping && !SkipLongMessage(ahead) && ahead->eof) {
            ahead->data.clear();
            return BRTALK_READ_CLOSED;
        }
        size_t length = ahead->skipping ? 0 : WholeMessageLength(ahead->data);
        if (length > BRTALK_MAX_MESSAGE ||
            (length == 0 && !ahead->skipping && ahead->data.size() > BRTALK_MAX_MESSAGE)) {
            ahead->skipping = length == 0;
            ahead->data.erase(0, length == 0 ? ahead->data.size() : length);
            return BRTALK_READ_BAD_NUMBER;
        }
        if (length > 0) {
            return ParseTaken(sock, ahead, length, msg);
        }
        if (ahead->eof) {
            return ahead->data.empty() ? BRTALK_READ_CLOSED
                                       : ParseTaken(sock, ahead, ahead->data.size(), msg);
        }
        BRTalkReadResult filled = Fill(sock, ahead);
        if (filled != BRTALK_READ_OK) {
            return filled;
        }
    }
}

bool FillAddress(struct sockaddr_un *addr, socklen_t *length)
{
    char *path = Location_HostPath(BRTALK_SOCKET_PATH);
    size_t pathLength = strlen(path);
    bool fits = pathLength < sizeof addr->sun_path;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (fits) {
        memcpy(addr->sun_path, path, pathLength);
        *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + pathLength);
    }
    free(path);
    if (!fits) {
        errno = ENAMETOOLONG;
    }
    return fits;
}

void CloseRetrying(int sock)
{
    for (int attempt = 0; attempt < 5 && close(sock) != 0 && errno == EINTR; attempt++) {
    }
}

int SocketFailed(int sock, const char *format, const char *path, bool removePath)
{
    Log(format, strerror(errno));
    close(sock);
    if (removePath) {
        unlink(path);
    }
    return -1;
}

// The message under construction: lines go into a buffer that may double once per line.
class MessageText {
public:
    bool AddLine(const std::string &line)
    {
        size_t need = line.size() + 1 + 3;
        if (need > capacity_ - text_.size()) {
            capacity_ *= 2;
        }
        if (need > capacity_ - text_.size()) {
            return false;
        }
        text_ += line;
        text_ += '\n';
        return true;
    }
    const std::string &text() const { return text_; }

private:
    size_t capacity_ = kWriteBufferSize;
    std::string text_;
};

int SendWithAttributes(int sock, uint16 type, uint32 id, BRTalkAttribute *attrs, uint8 count)
{
    BRTalkMessage msg = {type, id, 0, count, attrs};
    int result = BRTalk_WriteMessage(sock, &msg);
    for (uint8 i = 0; i < count; i++) {
        free(attrs[i].value);
    }
    return result;
}

char *Encode(const void *data, size_t length)
{
    char *text = NULL;
    Base64_EasyEncode((const uint8 *)data, length, &text);
    return text;
}

}  // namespace

void BRTalkMessage_Free(BRTalkMessage *msg)
{
    if (msg == NULL) {
        return;
    }
    for (uint8 i = 0; i < msg->attrCount; i++) {
        free(msg->attrs[i].key);
        free(msg->attrs[i].value);
    }
    free(msg->attrs);
    free(msg);
}

const BRTalkMsgTypeInfo *BRTalk_FindType(uint16 code)
{
    for (const BRTalkMsgTypeInfo &info : BRTalkMsgTypes) {
        if (info.code == code) {
            return &info;
        }
    }
    return NULL;
}

int BRTalk_CreateSocket(Bool server)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Log("socket: %s", strerror(errno));
        return -1;
    }
    if (!server) {
        if (fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK) != 0) {
            return SocketFailed(sock, "socket: %s", NULL, false);
        }
        return sock;
    }
    char *dir = Location_HostPath(BRTALK_SOCKET_DIR);
    // Shared with the users' own run folders, but nobody else may change the socket's entry.
    if (!File_EnsureSharedDirectory(dir, 0755)) {
        Log("mkdir failed, path: %s, error: %s\n", dir, strerror(errno));
        free(dir);
        close(sock);
        return -1;
    }
    free(dir);
    struct sockaddr_un addr;
    socklen_t length = 0;
    char *path = Location_HostPath(BRTALK_SOCKET_PATH);
    unlink(path);
    int result;
    if (!FillAddress(&addr, &length) || bind(sock, (struct sockaddr *)&addr, length) != 0) {
        result = SocketFailed(sock, "bind: %s", path, false);
    } else if (chmod(path, 0666) != 0) {
        result = SocketFailed(sock, "chmod: %s", path, true);
    } else if (listen(sock, 5) != 0) {
        result = SocketFailed(sock, "listen: %s", path, true);
    } else {
        result = sock;
    }
    free(path);
    return result;
}

void BRTalk_CloseServerSocket(int sock, Bool remove)
{
    close(sock);
    if (remove) {
        char *path = Location_HostPath(BRTALK_SOCKET_PATH);
        unlink(path);
        free(path);
    }
}

int BRTalk_Accept(int listenSock, struct sockaddr *addr, socklen_t *addrLen)
{
    return accept4(listenSock, addr, addrLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int BRTalk_Connect(int sock)
{
    struct sockaddr_un addr;
    socklen_t length = 0;
    if (!FillAddress(&addr, &length)) {
        return -1;
    }
    return connect(sock, (struct sockaddr *)&addr, length);
}

void BRTalk_CloseSocket(int *sock)
{
    if (*sock < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(gReadAheadLock);
        gReadAhead.erase(*sock);
    }
    CloseRetrying(*sock);
    *sock = -1;
}

char *BRTalk_FormatMessage(const BRTalkMessage *msg, size_t *length)
{
    const BRTalkMsgTypeInfo *info = BRTalk_FindType(msg->type);
    if (info == NULL) {
        return NULL;
    }
    MessageText text;
    std::string first = info->name;
    if (IsResponse(info->code)) {
        first += ' ';
        first += std::to_string(msg->status);
    }
    bool ok = text.AddLine(first) && text.AddLine("id: " + std::to_string(msg->id));
    for (uint8 i = 0; ok && i < msg->attrCount; i++) {
        const BRTalkAttribute &attr = msg->attrs[i];
        std::string value = attr.value != NULL ? attr.value : "";
        ok = text.AddLine(attr.key != NULL ? std::string(attr.key) + ":" + value : value);
    }
    if (!ok || !text.AddLine("")) {
        return NULL;
    }
    *length = text.text().size();
    return CopyText(text.text());
}

int BRTalk_WriteMessage(int sock, const BRTalkMessage *msg)
{
    size_t length = 0;
    char *text = BRTalk_FormatMessage(msg, &length);
    if (text == NULL) {
        return -1;
    }
    // A peer that went away must not end this process with SIGPIPE.
    ssize_t written;
    do {
        written = send(sock, text, length, MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    free(text);
    return written == (ssize_t)length ? 0 : -1;
}

int BRTalk_SendHello(int sock, uint32 id)
{
    char hello[kMaxHelloText + 1];
    int length = snprintf(hello, sizeof hello, "%s %s", kProductName, kBuildString);
    if (length < 0 || (size_t)length > kMaxHelloText) {
        return -1;
    }
    BRTalkAttribute attr = {NULL, Encode(hello, (size_t)length)};
    if (attr.value == NULL) {
        return -1;
    }
    return SendWithAttributes(sock, BRTALK_MSG_HELLO, id, &attr, 1);
}

// A token goes only to the bridge daemon itself: the socket's peer must run as the user that
// owns the daemon (root unless set), not as whoever bound the path first.
static Bool PeerIsBridgeOwner(int sock)
{
    struct ucred peer;
    socklen_t length = sizeof peer;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        Log("BRTALK: Reading the bridge socket's peer failed, fd: %d: %s\n", sock, strerror(errno));
        return FALSE;
    }
    uid_t owner = (uid_t)Config_GetLong(0, BRTALK_SOCKET_OWNER_SETTING);
    if (peer.uid != owner) {
        Log("BRTALK: Bridge socket peer runs as uid %u, not the owner %u: the authentication "
            "token is not sent, fd: %d\n",
            (unsigned)peer.uid, (unsigned)owner, sock);
        return FALSE;
    }
    return TRUE;
}

int BRTalk_SendCreate(int sock, uint32 id, const char *adapterName, const uint8 *token,
                      size_t tokenLength)
{
    if (adapterName == NULL) {
        return -1;
    }
    if (token != NULL && tokenLength > 0 && !PeerIsBridgeOwner(sock)) {
        return -1;
    }
    BRTalkAttribute attrs[2] = {{NULL, Encode(adapterName, strlen(adapterName))}, {NULL, NULL}};
    uint8 count = 1;
    if (token != NULL && tokenLength > 0) {
        attrs[count++] = {(char *)"AuthToken", Encode(token, tokenLength)};
    }
    if (attrs[0].value == NULL || (count == 2 && attrs[1].value == NULL)) {
        free(attrs[0].value);
        free(attrs[1].value);
        return -1;
    }
    return SendWithAttributes(sock, BRTALK_MSG_CREA, id, attrs, count);
}

int BRTalk_SendLookup(int sock, uint32 id, const char *adapterName, const char *zirizName)
{
    const char *name = adapterName != NULL ? adapterName : zirizName;
    if (name == NULL) {
        return -1;
    }
    BRTalkAttribute attr = {(char *)(adapterName != NULL ? "adapter" : "ziriz"),
                            Encode(name, strlen(name))};
    if (attr.value == NULL) {
        return -1;
    }
    return SendWithAttributes(sock, BRTALK_MSG_LOOK, id, &attr, 1);
}

int BRTalk_SendBye(int sock, uint32 id)
{
    return SendWithAttributes(sock, BRTALK_MSG_BYE, id, NULL, 0);
}

BRTalkReadResult BRTalk_ParseMessage(const char *data, size_t length, BRTalkMessage **msg)
{
    *msg = NULL;
    std::string_view text(data, length);
    BRTalkMessage *parsed = (BRTalkMessage *)calloc(1, sizeof *parsed);
    if (parsed == NULL) {
        return BRTALK_READ_NO_MEMORY;
    }
    size_t pos = 0;
    BRTalkReadResult result = ParseHead(text, parsed, &pos);
    size_t capacity = 0;
    while (result == BRTALK_READ_OK && pos < text.size()) {
        std::string_view line = NextLine(text, &pos);
        if (line.empty()) {
            break;
        }
        if (!AddAttribute(parsed, &capacity, line)) {
            result = BRTALK_READ_BAD_ATTR;
        }
    }
    if (result != BRTALK_READ_OK) {
        BRTalkMessage_Free(parsed);
        return result;
    }
    *msg = parsed;
    return BRTALK_READ_OK;
}

BRTalkReadResult BRTalk_ReadMessage(int sock, BRTalkMessage **msg)
{
    *msg = NULL;
    std::lock_guard<std::mutex> guard(gReadAheadLock);
    ReadAhead &ahead = gReadAhead[sock];
    BRTalkReadResult result = ReadFrom(sock, &ahead, msg);
    if (ahead.data.empty() && !ahead.eof && !ahead.skipping) {
        gReadAhead.erase(sock);
    }
    return result;
}

Bool BRTalk_HasReadAhead(int sock)
{
    std::lock_guard<std::mutex> guard(gReadAheadLock);
    auto it = gReadAhead.find(sock);
    return it != gReadAhead.end() &&
           (it->second.eof || (!it->second.skipping && WholeMessageLength(it->second.data) > 0));
}
