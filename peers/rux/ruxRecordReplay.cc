// Automation requests on recordings, replays and snapshot information: replay speed (125) is
// acknowledged; a time marker added (131) or asked for (153)
// is answered with the property list the request carried; the rolling tiers of the VM's
// snapshot dictionary are listed (168) as a property list; a snapshot's information (155) is
// written to the VM's snapshot dictionary and answered with both dictionary texts.
#include <string.h>

#include <string>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "rux.h"
#include "snapshot.h"
#include "snapshotQuery.h"
#include "snapshotTier.h"

namespace rux {

namespace {

#define OP_SET_REPLAY_SPEED 125
#define OP_ADD_TIMEMARKER 131
#define OP_GET_TIMEMARKER 153
#define OP_SET_SNAPSHOT_INFO 155
#define OP_LIST_ROLLING_TIER 168

// Offset of a request's body within the message. The time-marker offsets 59 and 63 further down
// count from the start of the message instead.
const size_t kHeader = sizeof(QuibCommandRequestHeader);

// Returns false and leaves *word untouched when fewer than four bytes remain at offset, so callers
// preset a default or check the result.
bool WordAt(const std::string &message, size_t offset, uint32 *word)
{
    if (message.size() < offset + 4) {
        return false;
    }
    // Copied bytewise because offsets such as 59 are not aligned for a uint32 read.
    memcpy(word, message.data() + offset, 4);
    return true;
}

// Adds a new entry even when the id is already in the list; TierList repeats the same ids for each
// tier. An entry that cannot be added is skipped without a report.
void Append(QuibPropertyList *list, int32 id, int32 value)
{
    QuibProperty *node = NULL;
    if (QuibPropertyListAppendProperty(list, id, QUIB_PROPERTYTYPE_INTEGER, &node) == QUIB_OK) {
        node->value.intValue = value;
    }
}

// The list bytes a time-marker request carries after its length word at lengthAt.
bool MarkerList(const std::string &message, size_t lengthAt, std::string *list)
{
    uint32 length = 0;
    // WordAt runs first: its success proves that lengthAt + 4 bytes exist, so the unsigned
    // subtraction cannot wrap. Bytes after the announced length are ignored.
    if (!WordAt(message, lengthAt, &length) || message.size() - lengthAt - 4 < length) {
        return false;
    }
    list->assign(message, lengthAt + 4, length);
    return true;
}

// Puts back the length word that MarkerList strips, in host byte order: 3 bytes become 7, and an
// empty list becomes four zero bytes.
std::string LengthPrefixed(const std::string &bytes)
{
    uint32 length = (uint32)bytes.size();
    return std::string((const char *)&length, 4) + bytes;
}

// The count comes first, then five entries per tier in a fixed order, so two tiers give 11
// entries. If the listing fails the list stays empty, and the request is still answered with
// QUIB_OK.
std::string TierList()
{
    SnapshotRollingTier *tiers = NULL;
    int count = 0;
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    if (SNAPSHOT_IS_SUCCESS(
            Snapshot_ListRollingTiers(opts.cfgPath.c_str(), rux.klState, NULL, &tiers, &count))) {
        Append(&list, 4235, count);
        for (int i = 0; i < count; i++) {
            Append(&list, 4236, tiers[i].uid);
            Append(&list, 4237, tiers[i].interval);
            Append(&list, 4238, tiers[i].maximum);
            Append(&list, 4239, tiers[i].clientFlags);
            // One bit per state: a tier that is recording and live gives 1 | 4 = 5.
            Append(&list, 4240,
                   (tiers[i].recording ? 1 : 0) | (tiers[i].replaying ? 2 : 0) |
                       (tiers[i].live ? 4 : 0));
        }
    }
    Snapshot_FreeRollingTiers(tiers, count);
    return Automation_ListBody(&list);
}

// {uid, client flags, tier count, name length, description length, 0, tier bytes}, then the
// texts and the tiers.
SnapshotError SetInfo(const std::string &message)
{
    uint32 w[7];
    for (int i = 0; i < 7; i++) {
        if (!WordAt(message, kHeader + i * 4, &w[i])) {
            return SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
        }
    }
    uint64 at = kHeader + 28;
    // The loop has read all seven words, so the message holds at least at bytes and the
    // subtraction cannot wrap. The sum is taken in 64 bits, where three 32-bit lengths cannot
    // overflow.
    if ((uint64)w[3] + w[4] + w[6] > message.size() - at) {
        return SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
    }
    // The parts lie back to back: with lengths 4, 6 and 8 the name starts at at, the description
    // at at + 4 and the tiers at at + 10.
    std::string name(message, at, w[3]), description(message, at + w[3], w[4]);
    std::string tiers(message, at + w[3] + w[4], w[6]);
    LogLine("automation: snapshot %u info \"%s\" flags 0x%x tiers %u\n", w[0], name.c_str(), w[1],
            w[6] / 4);
    // A text of length zero is passed as NULL, not as an empty string. The tier length is in
    // bytes, so 8 bytes make two ints.
    return Snapshot_SetInfo(opts.cfgPath.c_str(), rux.klState, NULL, (int)w[0],
                            w[3] > 0 ? name.c_str() : NULL, w[4] > 0 ? description.c_str() : NULL,
                            (int)w[1], (int)(w[6] / 4), (const int *)tiers.data());
}

std::string DictionaryTexts()
{
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    Automation_AddDictionaryTexts(&list);
    return Automation_ListBody(&list);
}

}  // namespace

// Returns true once a reply has been sent, error replies included; false means the opcode is not
// handled here and nothing was sent.
bool RecordReplay_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = 0;
    // The result is ignored on purpose of the default: a message too short for the word logs
    // options 0.
    WordAt(message, kHeader, &options);
    std::string list;
    switch (header.opCode) {
        case OP_SET_REPLAY_SPEED:
            LogLine("automation: op %u options %u bytes %zu\n", header.opCode, options,
                    message.size());
            Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
            return true;
        case OP_ADD_TIMEMARKER:
        case OP_GET_TIMEMARKER:
            if (!MarkerList(message, header.opCode == OP_ADD_TIMEMARKER ? 59 : 63, &list)) {
                Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
                return true;
            }
            LogLine("automation: time marker op %u list %zu bytes\n", header.opCode, list.size());
            list = LengthPrefixed(list);
            Automation_Reply(fd, &header, QUIB_OK, list.data(), (uint32)list.size());
            return true;
        case OP_LIST_ROLLING_TIER:
            list = TierList();
            Automation_Reply(fd, &header, QUIB_OK, list.data(), (uint32)list.size());
            return true;
        // The braces scope err; without them the jump to default would cross its initialization,
        // which C++ rejects.
        case OP_SET_SNAPSHOT_INFO: {
            SnapshotError err = SetInfo(message);
            if (!SNAPSHOT_IS_SUCCESS(err)) {
                LogLine("automation: snapshot info refused: %s\n", Snapshot_Err2String(err));
                Automation_Reply(fd, &header, QUIB_E_FAIL, NULL, 0);
                return true;
            }
            // The setting changes only the reply, as SetInfo has already succeeded here. Its four
            // zero bytes are a length word of 0.
            list = Setting("ombrix.test.setInfoReply") == "empty" ? std::string(4, '\0')
                                                                  : DictionaryTexts();
            Automation_Reply(fd, &header, QUIB_OK, list.data(), (uint32)list.size());
            return true;
        }
        default:
            return false;
    }
}

}  // namespace rux
