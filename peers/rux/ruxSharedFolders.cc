// Shared-folder requests of the automation socket, kept in the process's own table: count (41),
// state by index (42), change (43), remove (44) and add (45). Names compare without case.
// The run-time switch (100) sets the guest's "rux/guestTools/currentStatus/hgfsEnabled".
//
// Test switches: ombrix.test.sharedFolderReply=short|unterminated spoils every state reply (a
// body of 8 bytes, or texts without their NULs); ombrix.test.hgfsEnabled=0|1 the guest's
// sharing state at start; ombrix.test.enableSharedFoldersError=N answers the run-time switch
// with the automation code N and changes nothing; ombrix.test.guestIP=ADDR the address the
// guest reports in "guest/guestInfo/config/ip".
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "castrelMsg.h"
#include "rux.h"

namespace rux {

namespace {

// SharedFolders_Serve switches on these codes. The edit and add codes share one handler,
// ServeChange, which tests the code again to tell them apart.
#define OP_GET_NUM_SHARED_FOLDERS 41
#define OP_GET_SHARED_FOLDER_STATE 42
#define OP_EDIT_SHARED_FOLDER_STATE 43
#define OP_REMOVE_SHARED_FOLDER 44
#define OP_ADD_SHARED_FOLDER 45
#define OP_ENABLE_SHARED_FOLDERS 100

// A message starts with its header, so every request offset below is counted from here.
const size_t kBody = sizeof(QuibCommandRequestHeader);

// The flags are kept and handed back as received; nothing here interprets them.
struct Share {
    std::string name;
    std::string hostPath;
    uint32 flags;
};

// The position in this table is the index a state request uses. Adding appends, and removing
// shifts the later shares down, so an index holds only until the next removal.
std::vector<Share> shares;

// The result points into the table, so it must not be used after a share is added or removed. NULL
// means no match.
Share *Find(const std::string &name)
{
    for (Share &share : shares) {
        if (strcasecmp(share.name.c_str(), name.c_str()) == 0) {
            return &share;
        }
    }
    return NULL;
}

void ServeState(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    int32 index = (int32)RequestWord(message, kBody + 4);
    // A body under 16 bytes, a negative index and one past the end all get the same answer. With
    // two shares, only 0 and 1 pass.
    if (message.size() < kBody + 16 || index < 0 || (size_t)index >= shares.size()) {
        Automation_Reply(fd, &header, QUIB_E_NOT_FOUND, NULL, 0);
        return;
    }
    const Share &share = shares[(size_t)index];
    // The reply is three 32-bit words (name length, path length, flags), then both texts, each
    // with a NUL its length does not count. Name "docs" and path "/tmp" give lengths 4 and 4 and a
    // body of 12 + 5 + 5 = 22 bytes.
    std::string body(12, '\0');
    uint32 words[3] = {(uint32)share.name.size(), (uint32)share.hostPath.size(), share.flags};
    memcpy(&body[0], words, sizeof words);
    body += share.name + '\0' + share.hostPath + '\0';
    std::string fault = Setting("ombrix.test.sharedFolderReply");
    if (fault == "short") {
        // Both lengths survive, but the flags and the texts they announce are cut off.
        body.resize(8);
    } else if (fault == "unterminated") {
        // Only the two NULs are overwritten, at 16 and 21 for the 22-byte example, so the lengths
        // and the body size stay right.
        body[12 + share.name.size()] = 'x';
        body.back() = 'x';
    }
    Automation_Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
}

void ServeChange(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 flags = RequestWord(message, kBody);
    std::string name, hostPath;
    // The body holds flags at 0, name length at 4, path length at 8 and the name at 12. The path
    // follows the name's NUL, at 17 for a name of 4 bytes, so the name has to be read first.
    if (!RequestText(message, kBody + 12, RequestWord(message, kBody + 4), &name) ||
        !RequestText(message, kBody + 13 + name.size(), RequestWord(message, kBody + 8),
                     &hostPath)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    Share *share = Find(name);
    QuibError error = QUIB_OK;
    if (header.opCode == OP_ADD_SHARED_FOLDER && share != NULL) {
        error = QUIB_E_ALREADY_EXISTS;
    } else if (header.opCode == OP_ADD_SHARED_FOLDER) {
        shares.push_back({name, hostPath, flags});
    } else if (share == NULL) {
        error = QUIB_E_NOT_FOUND;
    } else {
        // The stored name keeps the spelling it was added with; a change sent for "DOCS" updates
        // "docs" without renaming it.
        share->hostPath = hostPath;
        share->flags = flags;
    }
    LogLine("automation: shared folder %s %s %s flags %u: %d\n",
            header.opCode == OP_ADD_SHARED_FOLDER ? "add" : "change", name.c_str(),
            hostPath.c_str(), flags, (int)error);
    Automation_Reply(fd, &header, error, NULL, 0);
}

void ServeRemove(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    std::string name;
    // Unlike in a change, the name length is at 8 and the name at 16.
    if (!RequestText(message, kBody + 16, RequestWord(message, kBody + 8), &name)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    Share *share = Find(name);
    if (share == NULL) {
        Automation_Reply(fd, &header, QUIB_E_NOT_FOUND, NULL, 0);
        return;
    }
    // The pointer's distance from the table's start is the index to erase.
    shares.erase(shares.begin() + (share - shares.data()));
    LogLine("automation: shared folder remove %s\n", name.c_str());
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
}

void ServeEnable(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    // One byte for on or off, where any nonzero value is on, is followed directly by the 32-bit
    // options, which are only logged.
    if (message.size() < kBody + 5) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    bool enable = message[kBody] != 0;
    int32 options = (int32)RequestWord(message, kBody + 1);
    std::string refusal = Setting("ombrix.test.enableSharedFoldersError");
    uint64 error = refusal.empty() ? QUIB_OK : strtoull(refusal.c_str(), NULL, 10);
    // The node is written only while no error is set, and a failed write becomes the reply's
    // error. The table of shares is not touched.
    if (error == QUIB_OK &&
        SetAt("rux/guestTools/currentStatus/hgfsEnabled", enable ? "1" : "0") < 0) {
        error = QUIB_E_FAIL;
    }
    LogLine("automation: shared folders %s options %d: %llu\n", enable ? "on" : "off", options,
            (unsigned long long)error);
    Automation_Reply(fd, &header, error, NULL, 0);
}

}  // namespace

// A switch that is empty leaves its node alone, and a failure on the first node skips the second.
DudoRet SharedFolders_Start()
{
    std::string enabled = Setting("ombrix.test.hgfsEnabled");
    std::string address = Setting("ombrix.test.guestIP");
    DudoRet ret = DUDO_S_OK;
    if (!enabled.empty()) {
        ret = SetAt("rux/guestTools/currentStatus/hgfsEnabled", enabled.c_str());
    }
    if (ret >= 0 && !address.empty()) {
        ret = SetAt("guest/guestInfo/config/ip", address.c_str());
    }
    return ret;
}

// True means the request was answered, even if with an error; false means the code is not one of
// these and no reply was sent.
bool SharedFolders_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    switch (header.opCode) {
        case OP_GET_NUM_SHARED_FOLDERS: {
            int32 count = (int32)shares.size();
            Automation_Reply(fd, &header, QUIB_OK, &count, sizeof count);
            return true;
        }
        case OP_GET_SHARED_FOLDER_STATE:
            ServeState(fd, header, message);
            return true;
        case OP_EDIT_SHARED_FOLDER_STATE:
        case OP_ADD_SHARED_FOLDER:
            ServeChange(fd, header, message);
            return true;
        case OP_REMOVE_SHARED_FOLDER:
            ServeRemove(fd, header, message);
            return true;
        case OP_ENABLE_SHARED_FOLDERS:
            ServeEnable(fd, header, message);
            return true;
        default:
            return false;
    }
}

}  // namespace rux
