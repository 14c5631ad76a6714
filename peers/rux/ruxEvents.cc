// Events of the VM process on an automation session: after the first request of a session is
// answered, the events named by the test switch ombrix.test.automationEvents (a comma list of
// event types, e.g. "17,24,18") are sent, each with a sample body of its type. With
// ombrix.test.automationEventsAfterOp=N they follow the first answer to op N instead. The
// tools-state event (9) tells that the guest's tools now run; the snapshot update (25) carries
// the dictionaries after a snapshot change.
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>

#include "castrelMsg.h"
#include "rux.h"
#include "ruxGuestTools.h"
#include "utilMisc.h"

namespace rux {

namespace {

const uint64 kDialogCookie = 0x1234;

std::set<int> served;

void Put32(std::string *b, uint32 v)
{
    b->append((const char *)&v, 4);
}

void PutText(std::string *b, const std::string &text)
{
    b->append(text);
    b->push_back('\0');
}

// A property list of one integer record {id, type 1, length 4, value}.
std::string IntegerList(int32 id, int32 value)
{
    std::string b;
    for (int32 v : {id, 1, 4, value}) {
        Put32(&b, (uint32)v);
    }
    return b;
}

// A dialog with one message ("Disk %s is %d%% full") and the buttons OK and Cancel.
std::string DialogOpen(const std::string &localizedText)
{
    std::string b;
    Put32(&b, 3);
    b.append((const char *)&kDialogCookie, 8);
    for (uint32 v : {0u, 2u, 1u, 10u, 1u, 0u}) {
        Put32(&b, v);
    }
    Put32(&b, (uint32)localizedText.size() + 1);
    Put32(&b, 1);
    Put32(&b, 2);
    PutText(&b, localizedText);
    const std::string id = "msg.disk.full", format = "Disk %s is %d%% full";
    Put32(&b, (uint32)id.size() + 1);
    Put32(&b, (uint32)format.size() + 1);
    Put32(&b, 2);
    PutText(&b, id);
    PutText(&b, format);
    Put32(&b, 6);
    Put32(&b, 4);
    PutText(&b, "sda");
    Put32(&b, 1);
    Put32(&b, 4);
    Put32(&b, 93);
    PutText(&b, "OK");
    PutText(&b, "Cancel");
    return b;
}

// The body of an event of type (after the type word).
std::string BodyOf(uint32 type)
{
    std::string b;
    switch (type) {
        case 1: {
            std::string list = IntegerList(152, 1);
            Put32(&b, 0);
            Put32(&b, (uint32)list.size());
            return b + list;
        }
        case 17:
            return DialogOpen("");
        case 20:
            return DialogOpen("Datei sda ist voll");
        case 18:
            return std::string((const char *)&kDialogCookie, 8);
        case 23:
            Put32(&b, 4);
            return b + "stub";
        case 24:
            return std::string(1, '\1');
        case 25: {
            // The dictionaries as they are on disk now, for the host's snapshot tree.
            QuibPropertyList list;
            QuibPropertyList_Initialize(&list);
            Automation_AddDictionaryTexts(&list);
            Put32(&b, 0);
            return b + Automation_ListBody(&list);
        }
        case 27: {
            std::string list = IntegerList(4234, 3);
            Put32(&b, (uint32)list.size());
            return b + list;
        }
        default:
            return b;
    }
}

void SendEvent(int fd, uint32 type, const std::string &body)
{
    std::string payload;
    Put32(&payload, type);
    payload += body;
    uint32 total = 0;
    QuibCommandResponseHeader *event =
        QuibMsg_CreateResponse(NULL, QUIB_OK, 0, (uint32)payload.size(), payload.data(), &total);
    if (event == NULL) {
        return;
    }
    event->commonHeader.commonFlags |= QUIBMSG_COMMON_FLAG_EVENT;
    int written = 0;
    Util_WriteWithTimeout(fd, event, (int)total, &written, 5000);
    free(event);
    LogLine("automation: event %u\n", type);
}

}  // namespace

void Events_AfterRequest(int fd, uint32 opCode)
{
    const std::string list = Setting("ombrix.test.automationEvents");
    const std::string afterOp = Setting("ombrix.test.automationEventsAfterOp");
    if (list.empty() || (!afterOp.empty() && strtoul(afterOp.c_str(), NULL, 10) != opCode) ||
        !served.insert(fd).second) {
        return;
    }
    std::stringstream types(list);
    std::string type;
    while (std::getline(types, type, ',')) {
        uint32 code = (uint32)strtoul(type.c_str(), NULL, 10);
        if (code == 9) {
            GuestTools_SetState(GUEST_TOOLS_RUNNING, false);
        }
        SendEvent(fd, code, BodyOf(code));
    }
}

void Events_SendToolsState()
{
    for (int fd : Automation_SessionFds()) {
        SendEvent(fd, 9, BodyOf(9));
    }
}

void Events_SendSnapshotUpdate()
{
    for (int fd : Automation_SessionFds()) {
        SendEvent(fd, 25, BodyOf(25));
    }
}

void Events_SendToAll(uint32 type)
{
    Events_SendToAll(type, BodyOf(type));
}

void Events_SendToAll(uint32 type, const std::string &body)
{
    for (int fd : Automation_SessionFds()) {
        SendEvent(fd, type, body);
    }
}

void Events_SendPauseState(bool paused)
{
    for (int fd : Automation_SessionFds()) {
        SendEvent(fd, 24, std::string(1, paused ? '\1' : '\0'));
    }
}

}  // namespace rux
