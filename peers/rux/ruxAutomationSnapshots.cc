// Snapshot requests of the automation socket, carried out on the VM's own files: take (39)
// answers the new snapshot's uid, remove (15), remove several (172) and most recent (156)
// answer with no body. A change is told to every session (event 25) before the answer.
//
// Test switch: ombrix.test.snapshotRequestsUnknown=1 answers 3001 to remove and most recent,
// as a VM process that does not know them.
#include <string.h>

#include <string>
#include <vector>

#include "castrelMsg.h"
#include "rux.h"
#include "snapshot.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"

namespace rux {

namespace {

#define OP_REMOVE_SNAPSHOT 15
#define OP_CREATE_RUNNING_VM_SNAPSHOT 39
#define OP_SNAPSHOT_SET_MRU 156
#define OP_REMOVE_BULK_SNAPSHOT 172

// A request's body starts right after its header; every offset below counts from here, and a body
// shorter than its handler needs is refused.
const size_t kBody = sizeof(QuibCommandRequestHeader);

// Unlike RequestWord, which gives 0 for a missing word, this returns false and leaves *word alone,
// so a handler can tell a short body from a real 0. The copy goes through memcpy because offsets
// such as kBody + 6 need not be aligned.
bool WordAt(const std::string &message, size_t offset, uint32 *word)
{
    if (message.size() < offset + 4) {
        return false;
    }
    memcpy(word, message.data() + offset, 4);
    return true;
}

// Shared ending of the requests that return no body. The host sees only success or QUIB_E_FAIL;
// the particular error goes to the log. A failure sends no event.
void Answer(int fd, const QuibCommandRequestHeader &header, SnapshotError err, const char *what)
{
    LogLine("automation: %s: %s\n", what, Snapshot_Err2String(err));
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Events_SendSnapshotUpdate();
    }
    Automation_Reply(fd, &header, SNAPSHOT_IS_SUCCESS(err) ? QUIB_OK : QUIB_E_FAIL, NULL, 0);
}

// Body layout: options at 0, name length at 6, description length at 10, texts from 14. One byte
// follows each text, then the client flags word. With a 3-byte name and a 5-byte description, the
// name is at 14, the description at 18 and the flags at 24, so the body needs 14 + 3 + 5 + 6 = 28
// bytes.
void Take(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = 0, nameLength = 0, descriptionLength = 0, clientFlags = 0;
    size_t texts = kBody + 14;
    // The order matters: both lengths are read before they are used, and the 64-bit sum keeps two
    // huge lengths from wrapping to a small total that would pass.
    if (!WordAt(message, kBody, &options) || !WordAt(message, kBody + 6, &nameLength) ||
        !WordAt(message, kBody + 10, &descriptionLength) ||
        (uint64)texts + nameLength + descriptionLength + 6 > message.size() ||
        !WordAt(message, texts + nameLength + descriptionLength + 2, &clientFlags)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    std::string name = message.substr(texts, nameLength);
    std::string description = message.substr(texts + nameLength + 1, descriptionLength);
    int uid = 0;
    SnapshotError err = SnapshotCreate(opts.cfgPath.c_str(), rux.klState, NULL, name.c_str(),
                                       description.c_str(), (int)clientFlags, FALSE, &uid);
    LogLine("automation: snapshot %d \"%s\" taken, options 0x%x: %s\n", uid, name.c_str(), options,
            Snapshot_Err2String(err));
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Automation_Reply(fd, &header, QUIB_E_FAIL, NULL, 0);
        return;
    }
    Events_SendSnapshotUpdate();
    // This reply carries the uid as its 4-byte body, which is why Answer is not used here.
    Automation_Reply(fd, &header, QUIB_OK, &uid, sizeof uid);
}

// Body: options, then the uid. Only bit 0 of the options is looked at: 3 sets the flag, 2 does
// not.
void Remove(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = 0, uid = 0;
    if (!WordAt(message, kBody, &options) || !WordAt(message, kBody + 4, &uid)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    int one = (int)uid;
    SnapshotError err =
        Snapshot_Delete(opts.cfgPath.c_str(), rux.klState, NULL, &one, 1, (options & 1) != 0, TRUE);
    std::string what = "snapshot " + std::to_string(one) + " removed";
    Answer(fd, header, err, what.c_str());
}

// Body: options, count, then count uids, so 3 uids need 8 + 12 = 20 bytes. A count of 0 is refused
// as malformed.
void RemoveSeveral(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = 0, count = 0;
    if (!WordAt(message, kBody, &options) || !WordAt(message, kBody + 4, &count) ||
        message.size() < kBody + 8 + (uint64)count * 4 || count == 0) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    // Allocated only after the size check, so the message's own length bounds the count.
    std::vector<int> uids(count);
    memcpy(uids.data(), message.data() + kBody + 8, (size_t)count * 4);
    // One call takes the whole list, so the host gets one result and the sessions one event,
    // however many uids were named.
    SnapshotError err = Snapshot_Delete(opts.cfgPath.c_str(), rux.klState, NULL, uids.data(),
                                        (int)count, (options & 1) != 0, TRUE);
    std::string what = std::to_string(count) + " snapshots removed";
    Answer(fd, header, err, what.c_str());
}

// Here the uid comes first and the maximum second; there is no options word.
void SetMostRecent(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 uid = 0, maximum = 0;
    if (!WordAt(message, kBody, &uid) || !WordAt(message, kBody + 4, &maximum)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    SnapshotError err =
        Snapshot_PushMRU(opts.cfgPath.c_str(), rux.klState, NULL, (int)uid, (int)maximum);
    std::string what = "snapshot " + std::to_string(uid) + " most recent";
    Answer(fd, header, err, what.c_str());
}

}  // namespace

// True means the request was answered, even if with an error. False means nothing was sent, so
// Serve offers the request to the next handler and replies QUIB_E_UNRECOGNIZED_COMMAND if none
// takes it.
bool AutomationSnapshots_Serve(int fd, const QuibCommandRequestHeader &header,
                               const std::string &message)
{
    bool unknown = Setting("ombrix.test.snapshotRequestsUnknown") == "1";
    switch (header.opCode) {
        case OP_CREATE_RUNNING_VM_SNAPSHOT:
            Take(fd, header, message);
            return true;
        case OP_REMOVE_SNAPSHOT:
            // Returning before Remove leaves the snapshots untouched. Take and bulk removal ignore
            // the switch.
            if (unknown) {
                return false;
            }
            Remove(fd, header, message);
            return true;
        case OP_REMOVE_BULK_SNAPSHOT:
            RemoveSeveral(fd, header, message);
            return true;
        case OP_SNAPSHOT_SET_MRU:
            if (unknown) {
                return false;
            }
            SetMostRecent(fd, header, message);
            return true;
        default:
            return false;
    }
}

}  // namespace rux
