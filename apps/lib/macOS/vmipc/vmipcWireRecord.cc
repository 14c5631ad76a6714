/*
 * Turns a message dictionary into a binary property list and back, and ties each received record
 * to the process that sent it. Encoding wraps the message with the sender's number, its id and the
 * synchronous flag. Decoding checks the types of these entries, then looks up the serial number of
 * the sending pid and drops the record when the two differ. The lookup keeps a small table per
 * thread, guarded by pidfds. A separate table of last ids refuses repeated or older messages;
 * decoding does not consult it, so the receiver has to.
 */
#include "vmipcWireRecord.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "carbonProcesses.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "log.h"

namespace {

// The record's keys, looked up once.
struct WireKeys {
    CFStringRef message = CFSTR(VMIPC_WIRE_MESSAGE_KEY);
    CFStringRef psn = CFSTR(VMIPC_WIRE_PSN_KEY);
    CFStringRef messageID = CFSTR(VMIPC_WIRE_MESSAGE_ID_KEY);
    CFStringRef synchronous = CFSTR(VMIPC_WIRE_SYNCHRONOUS_KEY);
};

const WireKeys &Keys()
{
    static const WireKeys keys;
    return keys;
}

// Gives the entry only when it has the wanted type, so the casts in VMIPCWire_Decode cannot meet
// another one. The result is borrowed from dict.
const void *Value(CFDictionaryRef dict, CFStringRef key, CFTypeID type)
{
    const void *v = CFDictionaryGetValue(dict, key);
    return v != NULL && CFGetTypeID(v) == type ? v : NULL;
}

// Uses up the caller's reference: the dictionary retains the value, then the reference from the
// Create call is dropped. Pass only values the caller owns.
void Set(CFMutableDictionaryRef dict, CFStringRef key, CFTypeRef value)
{
    CFDictionarySetValue(dict, key, value);
    CFRelease(value);
}

// TRUE while the process of the pidfd has not ended (a zombie has).
bool StillRuns(int pidfd)
{
    struct pollfd p = {pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends, and the zero timeout keeps poll from
    // waiting. An error (-1) counts as ended, which costs only a new lookup.
    return poll(&p, 1, 0) == 0;
}

// The serial numbers of the processes this thread looked up last, each with a pidfd of its
// process: while that process runs, its pid names no other.
struct KnownProcesses {
    struct Known {
        pid_t pid = 0;
        int pidfd = -1;
        uint64 psn = 0;
    };
    Known rows[8];
    size_t next = 0;  // the row to replace
    ~KnownProcesses()
    {
        for (Known &k : rows) {
            if (k.pidfd >= 0) {
                close(k.pidfd);
            }
        }
    }
};

}  // namespace

// The pidfd is opened before the number is read: when its process still runs afterwards, the
// number read is that process's.
bool VMIPCWire_SerialNumberOfPID(pid_t pid, uint64 *psn)
{
    thread_local KnownProcesses known;
    for (KnownProcesses::Known &k : known.rows) {
        if (k.pidfd >= 0 && k.pid == pid) {
            if (StillRuns(k.pidfd)) {
                *psn = k.psn;
                return true;
            }
            // The pid may name another process by now, so the row is emptied and the lookup starts
            // over. Resetting pidfd to -1 keeps a descriptor number that may be reused from being
            // closed twice.
            close(k.pidfd);
            k = {};
        }
    }
    int pidfd = pid > 0 ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
    ProcessSerialNumber number;
    bool found = GetProcessForPID(pid, &number) == noErr;
    if (found) {
        *psn = ProcessSerialNumber_ToInt64(&number);
    }
    // Without a pidfd nothing could later tell that the pid was reused, so the number is returned
    // but not remembered.
    if (pidfd < 0) {
        return found;
    }
    if (!found || !StillRuns(pidfd)) {
        close(pidfd);
        return found;
    }
    KnownProcesses::Known &slot = known.rows[known.next];
    // Rows are replaced in turn, whatever their last use: after row 7 comes (7 + 1) % 8 = 0.
    known.next = (known.next + 1) % (sizeof known.rows / sizeof known.rows[0]);
    if (slot.pidfd >= 0) {
        close(slot.pidfd);
    }
    // The row owns the pidfd from here on; it is closed on replacement, on finding the process
    // ended, or at thread exit.
    slot = {pid, pidfd, *psn};
    return true;
}

CFDataRef VMIPCWire_Encode(CFDictionaryRef message, uint64 psn, int32 messageID, bool synchronous)
{
    const WireKeys &keys = Keys();
    CFMutableDictionaryRef record = CFDictionaryCreateMutable(
        NULL, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(record, keys.message, message);
    // A sender names the same serial number in every record: its number is made once.
    struct Sender {
        uint64 psn = 0;
        CFNumberRef number = NULL;
        ~Sender()
        {
            if (number != NULL) {
                CFRelease(number);
                number = NULL;  // a record encoded later in the thread's teardown makes its own
            }
        }
    };
    thread_local Sender sender;
    if (sender.number == NULL || sender.psn != psn) {
        if (sender.number != NULL) {
            CFRelease(sender.number);
        }
        sender.psn = psn;
        // The unsigned number travels as signed with the same bits: 0xFFFFFFFFFFFFFFFF is stored
        // as -1, and the cast in VMIPCWire_Decode turns it back.
        sender.number = CFNumberCreate(NULL, kCFNumberSInt64Type, &psn);
    }
    // Not Set(), which would release the reference this thread keeps for its next record.
    CFDictionarySetValue(record, keys.psn, sender.number);
    Set(record, keys.messageID, CFNumberCreate(NULL, kCFNumberSInt32Type, &messageID));
    CFDictionarySetValue(record, keys.synchronous, synchronous ? kCFBooleanTrue : kCFBooleanFalse);
    CFDataRef data =
        CFPropertyListCreateData(NULL, record, kCFPropertyListBinaryFormat_v1_0, 0, NULL);
    CFRelease(record);
    if (data == NULL) {
        Log("IPC: %s: unable to serialize data, error: %s\n", "SerializeMessage",
            "not a property list");
    }
    return data;
}

// The old content of the record is overwritten without a release, so clear a used record first.
// After FALSE it is all zero and holds nothing to release.
bool VMIPCWire_Decode(CFDataRef data, pid_t senderPID, VMIPCWireRecord *record)
{
    *record = {};
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
    if (plist == NULL || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        Warning("IPC: %s: unable to parse remote message. Error: %s\n",
                "WorkerThreadOnMessageReceived", "not a property-list dictionary");
        if (plist != NULL) {
            CFRelease(plist);
        }
        return false;
    }
    CFDictionaryRef dict = (CFDictionaryRef)plist;
    const WireKeys &keys = Keys();
    auto message = (CFDictionaryRef)Value(dict, keys.message, CFDictionaryGetTypeID());
    auto psn = (CFNumberRef)Value(dict, keys.psn, CFNumberGetTypeID());
    auto id = (CFNumberRef)Value(dict, keys.messageID, CFNumberGetTypeID());
    auto sync = (CFBooleanRef)Value(dict, keys.synchronous, CFBooleanGetTypeID());
    int64 psnValue = 0;
    int32 idValue = 0;
    // The synchronous entry is not required: when it is absent or no boolean, the record counts as
    // not synchronous. A number that does not convert to its type makes the record malformed.
    bool wellFormed = message != NULL && psn != NULL && id != NULL &&
                      CFNumberGetValue(psn, kCFNumberSInt64Type, &psnValue) &&
                      CFNumberGetValue(id, kCFNumberSInt32Type, &idValue);
    if (!wellFormed) {
        Warning("IPC: %s: unable to parse remote message. Error: %s\n",
                "WorkerThreadOnMessageReceived", "not a message record");
        CFRelease(plist);
        return false;
    }
    uint64 sender;
    // The serial number in the record is only the sender's claim. A pid without a serial number is
    // refused too, and sender is read only after the lookup has set it.
    if (!VMIPCWire_SerialNumberOfPID(senderPID, &sender) || sender != (uint64)psnValue) {
        Warning("IPC: %s: dropping a message whose sender is not process %llu\n",
                "WorkerThreadOnMessageReceived", (unsigned long long)psnValue);
        CFRelease(plist);
        return false;
    }
    // The message belongs to plist, so it must be retained before plist is released below.
    record->message = (CFDictionaryRef)CFRetain(message);
    record->psn = (uint64)psnValue;
    record->messageID = idValue;
    record->synchronous = sync != NULL && CFBooleanGetValue(sync);
    CFRelease(plist);
    return true;
}

void VMIPCWire_Clear(VMIPCWireRecord *record)
{
    if (record->message != NULL) {
        CFRelease(record->message);
    }
    *record = {};
}

// Gaps are allowed, repeats are not: after 5, both 5 and 3 are refused while 6 or 9 is taken. An
// unknown sender counts as having sent 0.
bool VMIPCLastMessageIDs::accept(uint64 psn, int32 messageID)
{
    auto it = last_.find(psn);
    int32 last = it != last_.end() ? it->second : 0;
    if (last >= messageID) {
        return false;
    }
    // Sweeping only for new senders spares known ones a process lookup per table entry on each
    // message.
    if (it == last_.end()) {
        forgetEnded();  // a new sender: the time to drop those that are gone
    }
    last_[psn] = messageID;
    return true;
}

void VMIPCLastMessageIDs::forget(uint64 psn)
{
    last_.erase(psn);
}

void VMIPCLastMessageIDs::forgetEnded()
{
    for (auto it = last_.begin(); it != last_.end();) {
        ProcessSerialNumber psn = ProcessSerialNumber_FromInt64(it->first);
        pid_t pid;
        // erase returns the entry after the removed one, so the walk goes on without touching a
        // dead iterator.
        it = GetProcessPID(&psn, &pid) == noErr ? std::next(it) : last_.erase(it);
    }
}
