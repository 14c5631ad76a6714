// What the replay manager sends to a replaying VM, logged so tests can read it back: the
// replay speed (125), the replay state (set 147 with end behaviour 6900 and trace 256, read
// 146) and the kind (4221) and id (4233) of an added time marker (131). With
// "ombrix.test.answerMarkers" = "TRUE" an added marker is reached at once: its reply is
// followed by event 27 carrying the marker's kind and id.
#include <string.h>

#include <string>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "rux.h"

namespace rux {

namespace {

#define OP_SET_REPLAY_SPEED 125
#define OP_ADD_TIMEMARKER 131
#define OP_GET_REPLAY_STATE 146
#define OP_SET_REPLAY_STATE 147

const size_t kHeader = sizeof(QuibCommandRequestHeader);

Bool trace = FALSE;

bool WordAt(const std::string &message, size_t offset, uint32 *word)
{
    if (message.size() < offset + 4) {
        return false;
    }
    memcpy(word, message.data() + offset, 4);
    return true;
}

// The property list a request carries after its length word at lengthAt; false when it is
// cut short or unreadable.
bool ListAt(const std::string &message, size_t lengthAt, QuibPropertyList *list)
{
    uint32 length = 0;
    if (!WordAt(message, lengthAt, &length) || message.size() - lengthAt - 4 < length) {
        return false;
    }
    return QuibPropertyList_Deserialize(list, message.data() + lengthAt + 4, length) == QUIB_OK;
}

void LogSpeed(const std::string &message)
{
    uint32 value = 0;
    int64 speed = 0;
    WordAt(message, kHeader + 4, &value);
    if (message.size() >= kHeader + 16) {
        memcpy(&speed, message.data() + kHeader + 8, sizeof speed);
    }
    LogLine("replay: speed %lld value %u\n", (long long)speed, value);
}

void ServeMarker(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    QuibPropertyList sent;
    QuibPropertyList_Initialize(&sent);
    if (!ListAt(message, kHeader + 8, &sent)) {
        LogLine("replay: marker unreadable\n");
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    int64 kind = -1;
    int64 id = -1;
    QuibPropertyList_GetInt64(&sent, 4221, 0, &kind);
    QuibPropertyList_GetInt64(&sent, 4233, 0, &id);
    uint32 options = 0;
    WordAt(message, kHeader, &options);
    LogLine("replay: marker kind %lld id %lld options %u\n", (long long)kind, (long long)id,
            options);
    std::string empty(4, '\0');
    Automation_Reply(fd, &header, QUIB_OK, empty.data(), (uint32)empty.size());
    if (Setting("ombrix.test.answerMarkers") == "TRUE") {
        QuibPropertyList reached;
        QuibPropertyList_Initialize(&reached);
        QuibPropertyList_SetInt64(&reached, 4221, kind);
        QuibPropertyList_SetInt64(&reached, 4233, id);
        Events_SendToAll(27, Automation_ListBody(&reached));
        QuibPropertyList_Clear(&reached);
    }
    QuibPropertyList_Clear(&sent);
}

void ServeSetState(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    QuibPropertyList sent;
    QuibPropertyList_Initialize(&sent);
    if (!ListAt(message, kHeader + 4, &sent)) {
        LogLine("replay: state unreadable\n");
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    int32 end = 0;
    if (QuibPropertyList_GetInteger(&sent, 6900, 0, &end) == QUIB_OK) {
        LogLine("replay: end behaviour %d\n", end);
    }
    if (QuibPropertyList_GetBool(&sent, 256, 0, &trace) == QUIB_OK) {
        LogLine("replay: trace %d\n", trace ? 1 : 0);
    }
    QuibPropertyList_Clear(&sent);
    std::string empty(4, '\0');
    Automation_Reply(fd, &header, QUIB_OK, empty.data(), (uint32)empty.size());
}

void ServeGetState(int fd, const QuibCommandRequestHeader &header)
{
    QuibPropertyList state;
    QuibPropertyList_Initialize(&state);
    QuibPropertyList_SetBool(&state, 256, trace);
    std::string body = Automation_ListBody(&state);
    QuibPropertyList_Clear(&state);
    Automation_Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
}

}  // namespace

bool ReplayControl_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    switch (header.opCode) {
        case OP_SET_REPLAY_SPEED:
            // Logged here, answered by RecordReplay_Serve.
            LogSpeed(message);
            return false;
        case OP_ADD_TIMEMARKER:
            ServeMarker(fd, header, message);
            return true;
        case OP_SET_REPLAY_STATE:
            ServeSetState(fd, header, message);
            return true;
        case OP_GET_REPLAY_STATE:
            ServeGetState(fd, header);
            return true;
        default:
            return false;
    }
}

}  // namespace rux
