/*
 * Tests the encoding and decoding of wire records and the table of last message ids, with real
 * processes as senders. Children that block on a pipe give the tests serial numbers of processes
 * they can end at will, so a record can be decoded while its sender runs, after it has ended and
 * after it has been reaped. The record cases build property lists by hand, each with one flaw, and
 * expect the decoder to refuse them.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "carbonProcesses.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "vmipcWireRecord.h"

namespace {

uint64 OwnPSN()
{
    ProcessSerialNumber psn;
    EXPECT_EQ(GetCurrentProcess(&psn), noErr);
    return ProcessSerialNumber_ToInt64(&psn);
}

CFMutableDictionaryRef Dict()
{
    return CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Consumes the caller's reference: the dictionary's callbacks retain the value, so the release
// leaves the dictionary as its owner. That lets a newly created value be passed in place.
void Put(CFMutableDictionaryRef d, const char *key, CFTypeRef value)
{
    CFDictionarySetValue(d, CFStringMakeConstantString(key), value);
    CFRelease(value);
}

CFNumberRef Int(int64 v)
{
    return CFNumberCreate(NULL, kCFNumberSInt64Type, &v);
}

// A child process that runs until *release is closed.
pid_t ForkWaitingChild(int *release)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Without this the child would hold the write end itself, and its read would not see end
        // of file when the parent closes its own.
        close(fds[1]);
        char c;
        (void)!read(fds[0], &c, 1);
        // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
        // are the test runner's business.
        _exit(0);
    }
    close(fds[0]);
    *release = fds[1];
    return pid;
}

// The serial number of a process that has ended.
uint64 EndedPSN(pid_t *pidOut)
{
    int release;
    pid_t pid = ForkWaitingChild(&release);
    ProcessSerialNumber psn;
    // The number has to be looked up while the child still blocks on the pipe; once it has ended
    // there is no process to find.
    EXPECT_EQ(GetProcessForPID(pid, &psn), noErr);
    close(release);
    // Reaped here, so that on return the pid no longer names this child.
    waitpid(pid, NULL, 0);
    *pidOut = pid;
    return ProcessSerialNumber_ToInt64(&psn);
}

TEST(VMIPCWireRecord, RoundTripFromTheSender)
{
    CFMutableDictionaryRef message = Dict();
    Put(message, "name", CFRuntime_CreateString("menu.update"));
    CFMutableDictionaryRef info = Dict();
    Put(info, "count", Int(3));
    Put(message, "userInfo", info);
    CFDataRef bytes = VMIPCWire_Encode(message, OwnPSN(), 1, true);
    ASSERT_NE(bytes, nullptr);
    VMIPCWireRecord record;
    ASSERT_TRUE(VMIPCWire_Decode(bytes, getpid(), &record));
    EXPECT_TRUE(CFEqual(record.message, message));
    EXPECT_EQ(record.psn, OwnPSN());
    EXPECT_EQ(record.messageID, 1);
    EXPECT_TRUE(record.synchronous);
    VMIPCWire_Clear(&record);
    CFRelease(bytes);
    CFRelease(message);
}

TEST(VMIPCWireRecord, RefusedRecords)
{
    pid_t endedPID = 0;
    uint64 ended = EndedPSN(&endedPID);
    // A NULL argument leaves its key out; the others are consumed by Put, so the cases below can
    // create their values in place.
    auto record = [](CFTypeRef message, CFTypeRef psn, CFTypeRef id) {
        CFMutableDictionaryRef d = Dict();
        if (message != NULL) {
            Put(d, "message", message);
        }
        if (psn != NULL) {
            Put(d, "psnKey", psn);
        }
        if (id != NULL) {
            Put(d, "messageID", id);
        }
        CFDataRef data =
            CFPropertyListCreateData(NULL, d, kCFPropertyListBinaryFormat_v1_0, 0, NULL);
        CFRelease(d);
        return data;
    };
    CFArrayRef emptyArray = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    const struct {
        const char *name;
        CFDataRef bytes;
        pid_t sender;
    } cases[] = {
        {"not a property list", CFDataCreate(NULL, (const uint8 *)"bplist00xx", 10), getpid()},
        {"an array",
         CFPropertyListCreateData(NULL, emptyArray, kCFPropertyListBinaryFormat_v1_0, 0, NULL),
         getpid()},
        {"no message", record(NULL, Int((int64)OwnPSN()), Int(1)), getpid()},
        {"message not a dictionary",
         record(CFRuntime_CreateString("m"), Int((int64)OwnPSN()), Int(1)), getpid()},
        {"psn a string", record(Dict(), CFRuntime_CreateString("1"), Int(1)), getpid()},
        {"no message id", record(Dict(), Int((int64)OwnPSN()), NULL), getpid()},
        {"id past 32 bits", record(Dict(), Int((int64)OwnPSN()), Int(1LL << 40)), getpid()},
        // Speaking for another process: the kernel names us, the record names it.
        {"another process's number", record(Dict(), Int((int64)ended), Int(1)), getpid()},
        {"a sender that has ended", record(Dict(), Int((int64)ended), Int(1)), endedPID},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.bytes, nullptr) << c.name;
        VMIPCWireRecord r;
        EXPECT_FALSE(VMIPCWire_Decode(c.bytes, c.sender, &r)) << c.name;
        // A refused record must carry no message, so a caller that gives up has nothing left to
        // release.
        EXPECT_EQ(r.message, nullptr) << c.name;
        CFRelease(c.bytes);
    }
    CFRelease(emptyArray);
}

// A sender's records are believed while it runs, again and again, and no more once it has
// ended: neither while it waits to be reaped nor after.
TEST(VMIPCWireRecord, SenderBelievedOnlyWhileItRuns)
{
    int release;
    pid_t pid = ForkWaitingChild(&release);
    ProcessSerialNumber psn;
    ASSERT_EQ(GetProcessForPID(pid, &psn), noErr);
    CFMutableDictionaryRef message = Dict();
    CFDataRef bytes = VMIPCWire_Encode(message, ProcessSerialNumber_ToInt64(&psn), 1, false);
    ASSERT_NE(bytes, nullptr);
    auto believed = [&] {
        VMIPCWireRecord r;
        bool ok = VMIPCWire_Decode(bytes, pid, &r);
        // Called after a refusal as well as after a success, so it has to cope with a record that
        // has no message.
        VMIPCWire_Clear(&r);
        return ok;
    };
    EXPECT_TRUE(believed());
    EXPECT_TRUE(believed());
    close(release);
    siginfo_t info;
    // Blocks until the child has ended, so the next check cannot race with its exit; WNOWAIT
    // leaves the child to be reaped below.
    ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_FALSE(believed());
    waitpid(pid, NULL, 0);
    EXPECT_FALSE(believed());
    CFRelease(bytes);
    CFRelease(message);
}

TEST(VMIPCLastMessageIDs, IdsGrowPerSender)
{
    VMIPCLastMessageIDs ids;
    uint64 a = OwnPSN();
    uint64 b = a ^ 0x100000000ULL;  // another start time: another process
    // Gaps are fine but going back is not: after 1, a may send 3, and then its 2 is refused
    // although it was not seen before. b counts on its own from 1, and a goes on with 4
    // undisturbed.
    const struct {
        uint64 psn;
        int32 id;
        bool accepted;
    } steps[] = {
        {a, 0, false}, {a, -1, false}, {a, 1, true}, {a, 1, false}, {a, 3, true},
        {a, 2, false}, {b, 1, true},   {b, 2, true}, {a, 4, true},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(ids.accept(s.psn, s.id), s.accepted) << s.psn << " " << s.id;
    }
    // The last id accepted from a was 4; once a is forgotten, 1 counts as new again.
    ids.forget(a);
    EXPECT_TRUE(ids.accept(a, 1));
}

TEST(VMIPCLastMessageIDs, SendersThatEndedAreForgotten)
{
    VMIPCLastMessageIDs ids;
    pid_t pid;
    uint64 ended = EndedPSN(&pid);
    ASSERT_TRUE(ids.accept(ended, 7));
    ASSERT_TRUE(ids.accept(OwnPSN(), 1));  // a new sender prunes the table
    EXPECT_EQ(ids.count(), 1u);
    // Refused if the 7 accepted above were still on record.
    EXPECT_TRUE(ids.accept(ended, 1));
}

}  // namespace
