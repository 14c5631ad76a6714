// Stand-in bridge daemon. Listens at the bridge socket below $OMBRIX_ROOT, prints "ready" when
// it does, and answers each connection's requests by rules taken in order per request type:
//
//   bridged [--once] [--record FILE] [TYPE=ACTION ...]
//
// TYPE is HELLO, CREA, LOOK or BYE; ACTION is one of
//   reply:STATUS[:CONTENT]  the response (CONTENT Base64-encoded as its attribute; without
//                           ":CONTENT" the daemon's own content, with an empty one none)
//   badcontent:STATUS       the response with an attribute that is not Base64
//   wrongid:STATUS          the response carrying another id
//   wrongtype:STATUS        the response of another request type
//   raw:TEXT                TEXT as it stands (\n, \\ and \xHH escapes) instead of a response
//   hold                    the daemon's response, sent in one write with the next one
//   silent                  no response
//   close                   the connection is closed instead of answered
// Without a rule a request gets status 200 and the daemon's content: for CREA "br-" and the
// adapter name, plus "+" and the token when one came; for LOOK "look-" and the name. With
// --record every message received is appended to FILE as "TYPE id=N key=value ..." with the
// values decoded, and "closed" when a connection ends.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>

#include "base64.h"
#include "brtalk.h"

namespace {

std::map<std::string, std::deque<std::string>> gRules;
FILE *gRecord = NULL;
volatile sig_atomic_t gStop = 0;

std::string Decode(const char *text)
{
    uint8 *bytes = NULL;
    size_t size = 0;
    if (!Base64_EasyDecode(text, &bytes, &size)) {
        return std::string("<raw>") + text;
    }
    std::string decoded((const char *)bytes, size);
    free(bytes);
    return decoded;
}

std::string Encode(const std::string &text)
{
    char *encoded = NULL;
    Base64_EasyEncode((const uint8 *)text.data(), text.size(), &encoded);
    std::string result = encoded != NULL ? encoded : "";
    free(encoded);
    return result;
}

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[++i] == 'n') {
            out += '\n';
        } else if (text[i] == 'x' && i + 2 < text.size()) {
            out += (char)strtol(text.substr(i + 1, 2).c_str(), NULL, 16);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Record(const std::string &line)
{
    if (gRecord != NULL) {
        fprintf(gRecord, "%s\n", line.c_str());
        fflush(gRecord);
    }
}

void RecordMessage(const BRTalkMessage *msg)
{
    std::string line = BRTalk_FindType(msg->type)->name;
    line += " id=";
    line += std::to_string(msg->id);
    for (uint8 i = 0; i < msg->attrCount; i++) {
        const BRTalkAttribute &a = msg->attrs[i];
        line += ' ';
        line += a.key != NULL ? a.key : "";
        line += '=';
        line += Decode(a.value);
    }
    Record(line);
}

std::string DefaultContent(const BRTalkMessage *msg)
{
    std::string name = msg->attrCount > 0 ? Decode(msg->attrs[0].value) : "";
    if (msg->type == BRTALK_MSG_CREA) {
        std::string content = "br-";
        content += name;
        for (uint8 i = 1; i < msg->attrCount; i++) {
            if (msg->attrs[i].key != NULL && strcmp(msg->attrs[i].key, "AuthToken") == 0) {
                content += '+';
                content += Decode(msg->attrs[i].value);
            }
        }
        return content;
    }
    return msg->type == BRTALK_MSG_LOOK ? "look-" + name : "hello";
}

std::string NextRule(uint16 type)
{
    std::deque<std::string> &rules = gRules[BRTalk_FindType(type)->name];
    if (rules.empty()) {
        return "reply:200";
    }
    std::string rule = rules.front();
    rules.pop_front();
    return rule;
}

// The text of a response, or an empty one when the rule sends none.
std::string Response(const BRTalkMessage *request, const std::string &rule)
{
    size_t colon = rule.find(':');
    std::string action = rule.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : rule.substr(colon + 1);
    if (action == "raw") {
        return Unescape(rest);
    }
    if (action == "hold") {
        return Response(request, "reply:200");
    }
    size_t contentAt = rest.find(':');
    BRTalkMessage response = {(uint16)(request->type + BRTALK_RESPONSE), request->id,
                              (uint16)atoi(rest.c_str()), 0, NULL};
    std::string content = contentAt == std::string::npos ? Encode(DefaultContent(request))
                                                         : Encode(rest.substr(contentAt + 1));
    if (action == "badcontent") {
        content = "!!not base64!!";
    } else if (action == "wrongid") {
        response.id += 1000;
    } else if (action == "wrongtype") {
        response.type = request->type == BRTALK_MSG_CREA ? BRTALK_MSG_LOOK_RESP
                                                         : BRTALK_MSG_CREA_RESP;
    } else if (action != "reply") {
        return "";
    }
    BRTalkAttribute attr = {NULL, (char *)content.c_str()};
    if (!content.empty()) {
        response.attrs = &attr;
        response.attrCount = 1;
    }
    size_t length = 0;
    char *text = BRTalk_FormatMessage(&response, &length);
    std::string result = text != NULL ? std::string(text, length) : "";
    free(text);
    return result;
}

// Answers one connection until it ends.
void Serve(int sock)
{
    std::string held;
    for (bool open = true; open && !gStop;) {
        struct pollfd pfd = {sock, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) {
            continue;
        }
        BRTalkMessage *msg = NULL;
        BRTalkReadResult result;
        do {
            result = BRTalk_ReadMessage(sock, &msg);
            if (msg != NULL) {
                RecordMessage(msg);
                std::string rule = NextRule(msg->type);
                if (rule == "close") {
                    open = false;
                } else if (rule == "hold") {
                    held += Response(msg, rule);
                } else {
                    std::string out = held + Response(msg, rule);
                    held.clear();
                    if (!out.empty() && send(sock, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
                        open = false;
                    }
                }
                BRTalkMessage_Free(msg);
                msg = NULL;
            }
            if (result == BRTALK_READ_CLOSED || result == BRTALK_READ_ERROR) {
                open = false;
            }
        } while (open && result != BRTALK_READ_NO_DATA && BRTalk_HasReadAhead(sock));
    }
    BRTalk_CloseSocket(&sock);
    Record("closed");
}

void Stop(int)
{
    gStop = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    bool once = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        if (arg == "--once") {
            once = true;
        } else if (arg == "--record" && i + 1 < argc) {
            gRecord = fopen(argv[++i], "a");
        } else if (equals != std::string::npos) {
            gRules[arg.substr(0, equals)].push_back(arg.substr(equals + 1));
        } else {
            fprintf(stderr, "bridged: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGTERM, Stop);
    int listenSock = BRTalk_CreateSocket(TRUE);
    if (listenSock < 0) {
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    while (!gStop) {
        struct pollfd pfd = {listenSock, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) {
            continue;
        }
        int sock = BRTalk_Accept(listenSock, NULL, NULL);
        if (sock >= 0) {
            Serve(sock);
            if (once) {
                break;
            }
        }
    }
    BRTalk_CloseServerSocket(listenSock, TRUE);
    return 0;
}
