// Disk properties (op 48) and hot plug of devices over the automation socket. A disk's
// properties are read from its file through the disk library. Hot-plug requests are answered
// at once; a device added or removed appears in or leaves "rux/cfgState/val/dev" only after
// the delay of ombrix.test.hotPlugDelayMs (default 200), so that the host sees the reply first.
// CPU, memory, disk growth and batches are answered and logged.
//
// Test switches: ombrix.test.hotPlugDelayMs=N; ombrix.test.hotPlugRefuse=OP answers op OP with
// QUIB_E_FAIL; ombrix.test.diskPropertiesReply=short|unterminated spoils the op 48 reply.
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "diskLib.h"
#include "rux.h"

namespace rux {

namespace {

// Answers device requests in two stages. Devices_Serve picks the handler by operation code; the
// handler checks the request against the configuration tree, sends the reply and, for a device
// added or removed, puts a DeviceChange in the shared list. Devices_RunPending later takes out the
// changes whose time has come and writes them to the tree through Apply, so the owner of the loop
// has to keep calling it while Devices_Pending is true. The list has no lock: all three belong on
// one thread.
#define OP_HOT_ADD_DISK 35
#define OP_HOT_REMOVE_DISK 36
#define OP_GET_DISK_PROPERTIES 48
#define OP_HOT_EXTEND_DISK 102
#define OP_HOT_PLUG_CPU 136
#define OP_HOT_PLUG_MEMORY 137
#define OP_HOT_ADD_DEVICE 138
#define OP_HOT_REMOVE_DEVICE 139
#define OP_HOT_PLUG_BEGIN_BATCH 158
#define OP_HOT_PLUG_COMMIT_BATCH 159

// Offsets written as kBody + N count from the start of the whole message, header included, so N is
// the offset within the body.
const size_t kBody = sizeof(QuibCommandRequestHeader);

// A change of the device tree that waits for its time.
struct DeviceChange {
    bool add;
    bool scsi;
    int ctlr;
    int unit;
    // Read by Apply for an add only; a removal needs just the address.
    std::string file;
    // Filled in by Queue, which is why callers pass {}. The steady clock keeps the delay right
    // when the wall clock is set.
    std::chrono::steady_clock::time_point due;
};

std::vector<DeviceChange> changes;

// Element(true, 0, 3) gives kRoot followed by "rux/cfgState/val/dev/#_scsiDev0:3/". Callers append
// node names directly, so the final slash has to stay.
std::string Element(bool scsi, int ctlr, int unit)
{
    const char *cls = scsi ? "scsiDev" : "ideDev";
    return std::string(kRoot) + "rux/cfgState/val/dev/#_" + cls + std::to_string(ctlr) + ":" +
           std::to_string(unit) + "/";
}

// A missing element reads as the schema's defaults: it must be set first.
bool Present(bool scsi, int ctlr, int unit)
{
    std::string element = Element(scsi, ctlr, unit);
    return Dudo_IsUnset(rux.peer.ctx, (element + "class").c_str()) == 0 &&
           Text(element + "present") == "1";
}

// In the tree, or promised to an add that waits for its delay.
bool Taken(bool scsi, int ctlr, int unit)
{
    // A waiting removal does not free its unit: Present still finds the element until the removal
    // is applied.
    for (const DeviceChange &change : changes) {
        if (change.add && change.scsi == scsi && change.ctlr == ctlr && change.unit == unit) {
            return true;
        }
    }
    return Present(scsi, ctlr, unit);
}

DudoRet Set(const std::string &path, const std::string &value)
{
    return Dudo_Set(rux.peer.ctx, path.c_str(), value.c_str());
}

DudoRet Apply(const DeviceChange &change)
{
    std::string element = Element(change.scsi, change.ctlr, change.unit);
    // Unsetting the element's own path drops the device as a whole, so no single node has to be
    // named.
    if (!change.add) {
        return Dudo_Unset(rux.peer.ctx, element.c_str());
    }
    std::string base = element + "class/" + (change.scsi ? "scsiDev" : "ideDev") + "/";
    // Each step runs only while ret is not negative: the first failure is what the caller gets,
    // and the nodes after it stay unwritten.
    DudoRet ret = Set(element + "class", change.scsi ? "scsiDev" : "ideDev");
    ret = ret < 0 ? ret : Set(base + "ctlrIx", std::to_string(change.ctlr));
    ret = ret < 0 ? ret : Set(base + "ix", std::to_string(change.unit));
    ret = ret < 0 ? ret : Set(base + "subclass", "disk");
    ret = ret < 0 ? ret : Set(base + "subclass/disk/file", change.file);
    ret = ret < 0 ? ret : Set(base + "subclass/disk/hostif", "file");
    ret = ret < 0 ? ret : Set(element + "present", "1");
    return ret;
}

void Queue(DeviceChange change)
{
    // The setting has to begin with a number, as std::stol throws otherwise. With 0 the change is
    // due at the next Devices_RunPending.
    long delay = std::stol(Setting("ombrix.test.hotPlugDelayMs", "200"));
    change.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    changes.push_back(change);
}

// The disk's file named by "scsiC:U" or "ideC:U", relative paths beside the configuration.
std::string DiskFileOf(const std::string &name)
{
    bool scsi = name.compare(0, 4, "scsi") == 0;
    int ctlr = -1;
    int unit = -1;
    if ((!scsi && name.compare(0, 3, "ide") != 0) ||
        sscanf(name.c_str() + (scsi ? 4 : 3), "%d:%d", &ctlr, &unit) != 2 ||
        !Present(scsi, ctlr, unit)) {
        return "";
    }
    std::string file = Text(Element(scsi, ctlr, unit) + "class/" + (scsi ? "scsiDev" : "ideDev") +
                            "/subclass/disk/file");
    if (!file.empty() && file[0] != '/') {
        // With the configuration at /vm/a.cfg, "disk.img" becomes /vm/disk.img. Without a slash in
        // cfgPath, rfind gives npos, npos + 1 wraps to 0 and nothing is put in front.
        file = opts.cfgPath.substr(0, opts.cfgPath.rfind('/') + 1) + file;
    }
    return file;
}

void ServeDiskProperties(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    std::string name;
    if (!RequestText(message, kBody + 8, RequestWord(message, kBody + 4), &name)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    std::string file = DiskFileOf(name);
    // Runs once, at the first well-formed request, and the result is kept: after a failed start
    // each later request is answered as file not found.
    static bool initialised = DiskLib_Init() != FALSE;
    DiskHandle disk = NULL;
    DiskLibInfo *info = NULL;
    // Starts as a failure, so that an uninitialised library or an unknown disk takes the same
    // error path as a failed open.
    DiskLibError err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    if (initialised && !file.empty()) {
        err = DiskLib_Open(file.c_str(), 0x1, NULL, &disk);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_GetInfo(disk, &info);
    }
    LogLine("automation: disk properties of %s (%s): %s\n", name.c_str(), file.c_str(),
            DISKLIB_IS_SUCCESS(err) ? "ok" : "failed");
    if (!DISKLIB_IS_SUCCESS(err)) {
        // The disk can be open here, when DiskLib_Open succeeded and DiskLib_GetInfo did not.
        if (disk != NULL) {
            DiskLib_Close(disk);
        }
        Automation_Reply(fd, &header, QUIB_E_FILE_NOT_FOUND, NULL, 0);
        return;
    }
    // Fixed part of the reply: size in bytes at 0, bytes used on the host at 8, create type at 16
    // and four zero bytes at 20. The file name without its directory follows at 24, closed by a
    // NUL. A capacity of 2048 sectors is sent as 1048576.
    std::string body(24, '\0');
    int64 numbers[2] = {(int64)(info->capacity * 512), (int64)info->hostBytes};
    int32 createType = (int32)info->createType;
    memcpy(&body[0], numbers, sizeof numbers);
    memcpy(&body[16], &createType, sizeof createType);
    body += file.substr(file.rfind('/') + 1);
    body += '\0';
    DiskLib_FreeInfo(info);
    DiskLib_Close(disk);
    std::string fault = Setting("ombrix.test.diskPropertiesReply");
    // Cutting at 24 leaves the fixed part with no name at all; the other fault overwrites the
    // closing NUL.
    if (fault == "short") {
        body.resize(24);
    } else if (fault == "unterminated") {
        body.back() = 'x';
    }
    Automation_Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
}

// Ops 35 and 36: {options, length 1, 0, lengths 2-4, adapter, target, texts}.
void ServeHotDisk(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    std::string file;
    int ctlr = (int)RequestWord(message, kBody + 24);
    int unit = (int)RequestWord(message, kBody + 28);
    if (!RequestText(message, kBody + 32, RequestWord(message, kBody + 4), &file)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    bool add = header.opCode == OP_HOT_ADD_DISK;
    // Equality catches both mismatches: adding a unit that is there, and removing one that is not.
    if (add == Present(true, ctlr, unit)) {
        Automation_Reply(fd, &header, add ? QUIB_E_ALREADY_EXISTS : QUIB_E_NOT_FOUND, NULL, 0);
        return;
    }
    LogLine("automation: hot %s disk scsi%d:%d %s\n", add ? "add" : "remove", ctlr, unit,
            file.c_str());
    // Replying before queueing makes the delay count from the reply.
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    Queue({add, true, ctlr, unit, file, {}});
}

// A property list of the request at offset, length bytes long.
bool ListAt(const std::string &message, size_t offset, uint32 length, QuibPropertyList *list)
{
    QuibPropertyList_Initialize(list);
    // The sum is made in 64 bits, so a length near 0xFFFFFFFF cannot wrap past the size check.
    // Length 0 is accepted and leaves the list empty.
    return (uint64)offset + length <= message.size() &&
           (length == 0 ||
            QuibPropertyList_Deserialize(list, message.data() + offset, length) == QUIB_OK);
}

// A property that is absent or cannot be read as an integer yields the fallback.
int32 IntOf(QuibPropertyList *list, int32 id, int32 fallback)
{
    int32 value = fallback;
    return QuibPropertyList_GetInteger(list, id, 0, &value) == QUIB_OK ? value : fallback;
}

// Op 138 adds a disk on controller 0 (SCSI unless the list names IDE) at its first free unit
// and answers {controller, unit}; op 139 removes the unit the list names.
void ServeHotDevice(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    QuibPropertyList list;
    // The list's length is the word at body offset 4 for both operations, but its bytes start at
    // 16 for an add and at 8 for a removal.
    if (!ListAt(message, kBody + (header.opCode == OP_HOT_ADD_DEVICE ? 16 : 8),
                RequestWord(message, kBody + 4), &list)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    bool scsi = IntOf(&list, 1006, 0) == 0;
    std::string file;
    char *text = NULL;
    if (QuibPropertyList_GetString(&list, 2000, 0, &text) == QUIB_OK && text != NULL) {
        file = text;
    }
    free(text);
    int ctlr = IntOf(&list, 1005, 0);
    int unit = IntOf(&list, 1004, -1);
    QuibPropertyList_Clear(&list);
    bool add = header.opCode == OP_HOT_ADD_DEVICE;
    if (add) {
        // An add ignores any address in the list. The search uses Taken, so two adds within one
        // delay get different units. SCSI unit 7 is skipped, being by convention the adapter's own
        // ID: with 0 to 6 taken, the disk goes to 8. Ending at 16 means that no unit is free.
        ctlr = 0;
        for (unit = 0; unit < 16 && (Taken(scsi, ctlr, unit) || (scsi && unit == 7)); unit++) {
        }
    }
    if (add ? unit >= 16 : !Present(scsi, ctlr, unit)) {
        Automation_Reply(fd, &header, add ? QUIB_E_FAIL : QUIB_E_NOT_FOUND, NULL, 0);
        return;
    }
    LogLine("automation: hot %s device %u %s%d:%d\n", add ? "add" : "remove",
            RequestWord(message, kBody), scsi ? "scsi" : "ide", ctlr, unit);
    uint32 numbers[2] = {(uint32)ctlr, (uint32)unit};
    Automation_Reply(fd, &header, QUIB_OK, add ? numbers : NULL, add ? sizeof numbers : 0);
    Queue({add, scsi, ctlr, unit, file, {}});
}

}  // namespace

// True means that one reply has been sent on fd; false means that the operation is not handled
// here and nothing was sent.
bool Devices_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    switch (header.opCode) {
        case OP_GET_DISK_PROPERTIES:
            ServeDiskProperties(fd, header, message);
            return true;
        case OP_HOT_ADD_DISK:
        case OP_HOT_REMOVE_DISK:
        case OP_HOT_ADD_DEVICE:
        case OP_HOT_REMOVE_DEVICE:
        case OP_HOT_EXTEND_DISK:
        case OP_HOT_PLUG_CPU:
        case OP_HOT_PLUG_MEMORY:
        case OP_HOT_PLUG_BEGIN_BATCH:
        case OP_HOT_PLUG_COMMIT_BATCH:
            break;
        default:
            return false;
    }
    // Tested before the body is parsed, so even a malformed request gets the refusal. Operation 48
    // has returned by now and is not affected.
    if (Setting("ombrix.test.hotPlugRefuse") == std::to_string(header.opCode)) {
        LogLine("automation: hot plug op %u refused\n", header.opCode);
        Automation_Reply(fd, &header, QUIB_E_FAIL, NULL, 0);
    } else if (header.opCode == OP_HOT_ADD_DISK || header.opCode == OP_HOT_REMOVE_DISK) {
        ServeHotDisk(fd, header, message);
    } else if (header.opCode == OP_HOT_ADD_DEVICE || header.opCode == OP_HOT_REMOVE_DEVICE) {
        ServeHotDevice(fd, header, message);
    } else {
        LogLine("automation: hot plug op %u word %u\n", header.opCode, RequestWord(message, kBody));
        Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    }
    return true;
}

// Counts changes that are not yet due as well.
bool Devices_Pending()
{
    return !changes.empty();
}

void Devices_RunPending()
{
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < changes.size();) {
        if (changes[i].due > now) {
            i++;
            continue;
        }
        // Copied out first, because erasing moves the next entry into slot i; for the same reason
        // i is not advanced. The entry is gone before Apply runs, so a failed change is logged and
        // not tried again.
        DeviceChange change = changes[i];
        changes.erase(changes.begin() + (long)i);
        DudoRet ret = Apply(change);
        LogLine("device %s%d:%d %s: %s\n", change.scsi ? "scsi" : "ide", change.ctlr, change.unit,
                change.add ? "added" : "removed", Dudo_GetErrorText(ret));
    }
}

}  // namespace rux
