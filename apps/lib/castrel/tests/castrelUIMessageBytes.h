// The bytes of the VM process's event messages and of its UI message open events, built for
// tests from their parts.
#pragma once

#include <string>
#include <vector>

#include "castrelMsg.h"

namespace castrel_test {

typedef std::vector<uint8> Bytes;

inline void Put32(Bytes *b, uint32 v)
{
    b->insert(b->end(), (uint8 *)&v, (uint8 *)&v + 4);
}

inline void PutText(Bytes *b, const std::string &text)
{
    b->insert(b->end(), text.begin(), text.end());
    b->push_back(0);
}

struct Arg {
    uint32 type;
    Bytes value;
};

struct UIMessage {
    std::string id;
    std::string format;
    std::vector<Arg> args;
};

inline Bytes Word(uint32 v)
{
    return Bytes((uint8 *)&v, (uint8 *)&v + 4);
}

// An event message of the VM process: response header, the type at 51, the body after it.
inline Bytes Event(uint32 type, const Bytes &body, uint64 cookie = 0)
{
    Bytes payload = Word(type);
    payload.insert(payload.end(), body.begin(), body.end());
    uint32 total = 0;
    QuibCommandResponseHeader *m = QuibMsg_CreateResponse(NULL, 0, 0, (uint32)payload.size(),
                                                          (const char *)payload.data(), &total);
    m->commonHeader.commonFlags |= QUIBMSG_COMMON_FLAG_EVENT;
    m->requestCookie = cookie;
    Bytes bytes((uint8 *)m, (uint8 *)m + total);
    free(m);
    return bytes;
}

// The body of an open event (after the type), with its counts taken from what it holds unless
// a case overrides them.
struct OpenBody {
    uint64 cookie = 77;
    uint32 defaultAnswer = 1;
    uint32 percent = 0;
    std::string text = "";
    std::vector<UIMessage> messages = {{"msg.id", "Disk %s is %d%% full", {}}};
    std::vector<std::string> buttons = {"OK", "Cancel"};
    int64 numMessages = -1;  // -1: as many as there are
    int64 numButtons = -1;
    int64 textLength = -1;

    Bytes Build() const
    {
        Bytes b;
        Put32(&b, 3);  // dialog type
        b.insert(b.end(), (uint8 *)&cookie, (uint8 *)&cookie + 8);
        for (uint32 v : {0u, 2u, defaultAnswer, percent, 1u, 0u}) {
            Put32(&b, v);
        }
        Put32(&b, textLength >= 0 ? (uint32)textLength : (uint32)text.size() + 1);
        Put32(&b, numMessages >= 0 ? (uint32)numMessages : (uint32)messages.size());
        Put32(&b, numButtons >= 0 ? (uint32)numButtons : (uint32)buttons.size());
        PutText(&b, text);
        for (const UIMessage &m : messages) {
            Put32(&b, (uint32)m.id.size() + 1);
            Put32(&b, (uint32)m.format.size() + 1);
            Put32(&b, (uint32)m.args.size());
            PutText(&b, m.id);
            PutText(&b, m.format);
            for (const Arg &a : m.args) {
                Put32(&b, a.type);
                Put32(&b, (uint32)a.value.size());
                b.insert(b.end(), a.value.begin(), a.value.end());
            }
        }
        for (const std::string &button : buttons) {
            PutText(&b, button);
        }
        return b;
    }
};

}  // namespace castrel_test
