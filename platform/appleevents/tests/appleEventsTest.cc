/*
 * Exercises descriptors inside one process first, then events sent between real processes. The
 * first group builds values, flattens and reads them back, and checks coercion, indexes and
 * refusal of bad input. The second sends events through AESendMessage to a peer process, to a
 * scripted socket that answers with chosen bytes, and to the test process itself, and looks at
 * status, reply and timing. Descriptors are released by hand throughout: a put copies its
 * argument, so the caller still disposes of its own.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appleEventPeer.h"
#include "appleEvents.h"
#include "cfMessagePort.h"
#include "testSupport.h"

using ombrix::test::AppleEventPeer;
using ombrix::test::SandboxHome;

namespace {

#define TEST_KEY AE_FOUR_CHAR('k', 'e', 'y', '1')

// Reads the handle as a C string, which works because a terminator follows the bytes.
std::string Printed(const AEDesc *desc)
{
    Handle h = NULL;
    if (AEPrintDescToHandle(desc, &h) != noErr) {
        return "(unprintable)";
    }
    std::string text = *h;
    DisposeHandle(h);
    return text;
}

// Takes the length from the handle, as a flat form is full of zero bytes and would be cut by a C
// string read.
std::string Flat(const AEDesc *desc)
{
    Handle h = NULL;
    EXPECT_EQ(AppleEvents_Flatten(desc, &h), noErr);
    std::string bytes(*h, AppleEvents_HandleSize(h));
    DisposeHandle(h);
    return bytes;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, not the
// test that called it.
void Plain(AEDesc *out, DescType type, const void *data, Size size)
{
    ASSERT_EQ(AECreateDesc(type, data, size, out), noErr);
}

// One descriptor of each kind the applications exchange.
struct Kind {
    // Shown with each failed expectation, to tell the kinds apart within one loop.
    const char *name;
    // Fills an uninitialised descriptor, which the caller then owns and disposes of.
    std::function<void(AEDesc *)> make;
};

const Kind kKinds[] = {
    {"null", [](AEDesc *d) { Plain(d, typeNull, NULL, 0); }},
    {"bool",
     [](AEDesc *d) {
         char b = 1;
         Plain(d, typeBoolean, &b, 1);
     }},
    {"long",
     [](AEDesc *d) {
         int32 v = -123456;
         Plain(d, typeSInt32, &v, 4);
     }},
    {"utf8", [](AEDesc *d) { Plain(d, typeUTF8Text, "gr\xc3\xbc\xc3\x9f", 6); }},
    {"psn",
     [](AEDesc *d) {
         // Two 32-bit halves, hence the 8 bytes below.
         ProcessSerialNumber p = {7, 42};
         Plain(d, typeProcessSerialNumber, &p, 8);
     }},
    {"bund", [](AEDesc *d) { Plain(d, typeApplicationBundleID, "com.ombrix.halvar", 17); }},
    {"VPst", [](AEDesc *d) { Plain(d, AE_FOUR_CHAR('V', 'P', 's', 't'), "bplist00\x08", 9); }},
    {"empty list", [](AEDesc *d) { ASSERT_EQ(AECreateList(NULL, 0, false, d), noErr); }},
    {"mixed list",
     [](AEDesc *d) {
         ASSERT_EQ(AECreateList(NULL, 0, false, d), noErr);
         AEDesc a, b;
         int32 v = 5;
         Plain(&a, typeSInt32, &v, 4);
         Plain(&b, typeUTF8Text, "x", 1);
         AEPutDesc(d, 0, &a);
         AEPutDesc(d, 0, &b);
         // The list holds its own copies by now, so disposing of both leaves its items intact.
         AEDisposeDesc(&a);
         AEDisposeDesc(&b);
     }},
    {"nested record",
     [](AEDesc *d) {
         AEDesc inner;
         ASSERT_EQ(AECreateList(NULL, 0, true, d), noErr);
         ASSERT_EQ(AECreateList(NULL, 0, true, &inner), noErr);
         char t = 1;
         AEPutParamPtr(&inner, AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeBoolean, &t, 1);
         // Inner is put in only after it has been filled: the record takes a snapshot, and a later
         // change to inner would not show.
         AEPutParamDesc(d, AE_FOUR_CHAR('p', 'r', 'd', 't'), &inner);
         AEDisposeDesc(&inner);
     }},
    {"event",
     [](AEDesc *d) {
         AEDesc target;
         Plain(&target, typeApplicationBundleID, "com.ombrix.x", 12);
         ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, 9, 3, d),
                   noErr);
         AEDisposeDesc(&target);
         AEPutParamPtr(d, keyDirectObject, typeUTF8Text, "now", 3);
     }},
};

// Three comparisons catch different losses: the type at the top, the readable content, and through
// the second flattening each field that goes into the bytes.
TEST(AppleEventDescriptors, EveryKindSurvivesItsFlatForm)
{
    for (const Kind &kind : kKinds) {
        AEDesc desc, back;
        kind.make(&desc);
        std::string flat = Flat(&desc);
        ASSERT_EQ(AppleEvents_Unflatten(flat.data(), flat.size(), &back), noErr) << kind.name;
        EXPECT_EQ(back.descriptorType, desc.descriptorType) << kind.name;
        EXPECT_EQ(Printed(&back), Printed(&desc)) << kind.name;
        EXPECT_EQ(Flat(&back), flat) << kind.name;
        AEDisposeDesc(&back);
        AEDisposeDesc(&desc);
    }
}

// Each case breaks one rule of the reader. In "item cut short" 8 bytes follow the count of 1, and
// 8 / 12 is 0, so the count is refused before the item is read. In "length past the end" 5 bytes
// are announced and 4 are there.
TEST(AppleEventDescriptors, ACorruptFlatFormIsRefused)
{
    auto be = [](uint32 v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    std::string deep;
    // Each round opens a list of one item with keyword 0. Forty lists go past the 33 levels the
    // reader takes, so the refusal comes from the depth and not from a lack of bytes.
    for (int i = 0; i < 40; i++) {
        deep += be(typeAEList) + be(1) + be(0);
    }
    deep += be(typeNull) + be(0);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"type only", be(typeSInt32)},
        {"length past the end", be(typeSInt32) + be(5) + "abcd"},
        {"count past the end", be(typeAEList) + be(0x40000000)},
        {"item cut short", be(typeAEList) + be(1) + be(0) + be(typeNull)},
        {"bytes after the end", be(typeNull) + be(0) + "x"},
        {"nested too deep", deep},
        {"event with a list as target",
         be(typeAppleEvent) + be(1) + be(2) + be(0) + be(0) + be(typeAEList) + be(0) + be(0)},
        {"event return id past 16 bits",
         be(typeAppleEvent) + be(1) + be(2) + be(0x10000) + be(0) + be(typeNull) + be(0) + be(0)},
    };
    for (const auto &c : cases) {
        // A type with a pointer that must not be followed: Unflatten has to overwrite the result
        // without freeing or reading it, and has to leave 'null' behind when it fails.
        AEDesc desc = {typeSInt32, (void *)1};
        EXPECT_EQ(AppleEvents_Unflatten(c.bytes.data(), c.bytes.size(), &desc), errAECorruptData)
            << c.name;
        EXPECT_EQ(desc.descriptorType, typeNull) << c.name;
    }
}

TEST(AppleEventDescriptors, ParametersAreCoercedOnlyWhereTheValueFits)
{
    AEDesc record;
    ASSERT_EQ(AECreateList(NULL, 0, true, &record), noErr);
    // 300 fits 16 bits but is no boolean, and 70000 is above 32767, so the two separate the range
    // checks.
    int32 small = 300, big = 70000;
    char yes = 1;
    AEPutParamPtr(&record, AE_FOUR_CHAR('s', 'm', 'a', 'l'), typeSInt32, &small, 4);
    AEPutParamPtr(&record, AE_FOUR_CHAR('b', 'i', 'g', ' '), typeSInt32, &big, 4);
    AEPutParamPtr(&record, AE_FOUR_CHAR('f', 'l', 'a', 'g'), typeBoolean, &yes, 1);
    AEPutParamPtr(&record, AE_FOUR_CHAR('t', 'e', 'x', 't'), typeUTF8Text, "hi", 2);
    const struct {
        AEKeyword key;
        DescType desired;
        OSStatus status;
        // Compared through a zeroed 64-bit variable, so the bytes read must be its low ones, as on
        // a little-endian machine: "hi" becomes 0x68 | 0x69 << 8 = 0x6968.
        int64 value;  // the bytes read, as an integer of the desired size
    } cases[] = {
        {AE_FOUR_CHAR('s', 'm', 'a', 'l'), typeSInt16, noErr, 300},
        {AE_FOUR_CHAR('b', 'i', 'g', ' '), typeSInt16, errAECoercionFail, 0},
        {AE_FOUR_CHAR('s', 'm', 'a', 'l'), typeBoolean, errAECoercionFail, 0},
        {AE_FOUR_CHAR('f', 'l', 'a', 'g'), typeSInt32, noErr, 1},
        {AE_FOUR_CHAR('t', 'e', 'x', 't'), typeSInt32, errAECoercionFail, 0},
        {AE_FOUR_CHAR('t', 'e', 'x', 't'), typeChar, noErr, 'h' | ('i' << 8)},
        {AE_FOUR_CHAR('n', 'o', 'n', 'e'), typeWildCard, errAEDescNotFound, 0},
    };
    for (const auto &c : cases) {
        // Set to zero for each case; a refused coercion must leave it so, which is why the failing
        // cases expect 0.
        int64 value = 0;
        Size size = 0;
        EXPECT_EQ(AEGetParamPtr(&record, c.key, c.desired, NULL, &value, sizeof value, &size),
                  c.status)
            << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    AEDisposeDesc(&record);
}

TEST(AppleEventDescriptors, ListIndexesAndKindsAreChecked)
{
    AEDesc list, record, item;
    ASSERT_EQ(AECreateList(NULL, 0, false, &list), noErr);
    ASSERT_EQ(AECreateList(NULL, 0, true, &record), noErr);
    Plain(&item, typeUTF8Text, "a", 1);
    // The list is still empty, so 2 is out of range. The append then makes one item and index 1
    // replaces it, which leaves the count at 1.
    EXPECT_EQ(AEPutDesc(&list, 2, &item), errAEIllegalIndex);
    EXPECT_EQ(AEPutDesc(&list, 0, &item), noErr);
    EXPECT_EQ(AEPutDesc(&list, 1, &item), noErr);  // replaces
    long count = 0;
    EXPECT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 1);
    // A list takes items by index and a record takes them by keyword; each refuses the other's
    // call with errAENotAEDesc.
    EXPECT_EQ(AEPutParamDesc(&list, TEST_KEY, &item), errAENotAEDesc);
    EXPECT_EQ(AEPutDesc(&record, 0, &item), errAENotAEDesc);
    EXPECT_EQ(AEPutParamDesc(&record, TEST_KEY, &item), noErr);
    AEKeyword keyword = 0;
    AEDesc got;
    EXPECT_EQ(AEGetNthDesc(&record, 1, typeWildCard, &keyword, &got), noErr);
    EXPECT_EQ(keyword, (AEKeyword)TEST_KEY);
    EXPECT_EQ(Printed(&got), "'utf8'(\"a\")");
    AEDisposeDesc(&got);
    // Index 0 means append only when putting; reading starts at 1. The failed call clears got, so
    // there is nothing to dispose of afterwards.
    EXPECT_EQ(AEGetNthDesc(&list, 0, typeWildCard, NULL, &got), errAEIllegalIndex);
    EXPECT_EQ(AECountItems(&item, &count), errAENotAEDesc);
    AEDisposeDesc(&item);
    AEDisposeDesc(&record);
    AEDisposeDesc(&list);
}

class AppleEventsBetweenProcesses : public ::testing::Test {
protected:
    // Builds an event for the given address. The address is disposed of here, while the caller
    // owns the event in *out.
    static void Event(AEEventClass cls, AEEventID eventID, DescType targetType, const void *target,
                      Size size, AppleEvent *out)
    {
        AEDesc address;
        ASSERT_EQ(AECreateDesc(targetType, target, size, &address), noErr);
        ASSERT_EQ(AECreateAppleEvent(cls, eventID, &address, kAutoGenerateReturnID,
                                     kAnyTransactionID, out),
                  noErr);
        AEDisposeDesc(&address);
    }
    static void ToPeer(const AppleEventPeer &peer, AEEventID eventID, AppleEvent *out)
    {
        ProcessSerialNumber psn = peer.psn();
        Event(APPLE_EVENT_PEER_CLASS, eventID, typeProcessSerialNumber, &psn, sizeof psn, out);
    }
    // Gives 0 both for a reply without an error number and for one that carries 0, as err keeps
    // its start value when the parameter is missing.
    static int32 ErrorNumber(const AppleEvent *reply)
    {
        int32 err = 0;
        AEGetParamPtr(reply, keyErrorNumber, typeSInt32, NULL, &err, sizeof err, NULL);
        return err;
    }

    // GoogleTest makes a new fixture object for each test, so each one gets a sandbox of its own.
    SandboxHome sandbox_;
};

TEST_F(AppleEventsBetweenProcesses, AnEventIsAnsweredByTheHandlerOfTheOtherProcess)
{
    AppleEventPeer peer("com.ombrix.test.peer");
    ASSERT_TRUE(peer.ready());
    AppleEvent event, reply;
    ToPeer(peer, APPLE_EVENT_PEER_ECHO, &event);
    AEPutParamPtr(&event, TEST_KEY, typeUTF8Text, "hello", 5);
    ASSERT_EQ(AESendMessage(&event, &reply, kAEWaitReply, kAEDefaultTimeout), noErr);
    // The peer sends the parameter back under its own keyword, inside an answer event.
    EXPECT_EQ(Printed(&reply), "'aevt'\\'ansr'{ 'key1':'utf8'(\"hello\") }");
    AEDisposeDesc(&reply);

    // Without a reply the call returns once the event is handed over.
    EXPECT_EQ(AESendMessage(&event, &reply, kAENoReply, 1), noErr);
    // Nothing was handed out, so this reply needs no dispose, and the same event could be sent
    // twice.
    EXPECT_EQ(reply.descriptorType, typeNull);
    AEDisposeDesc(&event);
}

TEST_F(AppleEventsBetweenProcesses, TargetsAndAnswersThatFail)
{
    AppleEventPeer peer("com.ombrix.test.peer");
    ASSERT_TRUE(peer.ready());
    AppleEvent event, reply;

    // No handler: the status says so, and so does the reply.
    ToPeer(peer, AE_FOUR_CHAR('n', 'o', 'n', 'e'), &event);
    // The one failure in this test that still brings a reply, which has to be disposed of.
    EXPECT_EQ(AESendMessage(&event, &reply, kAEWaitReply, kAEDefaultTimeout), errAEEventNotHandled);
    EXPECT_EQ(ErrorNumber(&reply), errAEEventNotHandled);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);

    // A reply that does not come in time.
    ToPeer(peer, APPLE_EVENT_PEER_HANG, &event);
    // Time-outs count in ticks of a sixtieth of a second, so 6 is a tenth of a second.
    EXPECT_EQ(AESendMessage(&event, &reply, kAEWaitReply, 6), errAETimeout);
    peer.release();
    AEDisposeDesc(&event);

    // No inbox under the bundle identifier.
    Event(kCoreEventClass, kAEQuitApplication, typeApplicationBundleID, "com.ombrix.nobody", 17,
          &event);
    EXPECT_EQ(AESendMessage(&event, &reply, kAENoReply, 1), procNotFound);
    AEDisposeDesc(&event);

    // A process that has ended, although its pid may be reused.
    ProcessSerialNumber gone = peer.psn();
    // The serial number was taken above while the process was alive, so the send uses an address
    // that was once valid.
    kill(peer.pid(), SIGKILL);
    peer.wait();
    Event(kCoreEventClass, kAEQuitApplication, typeProcessSerialNumber, &gone, sizeof gone, &event);
    EXPECT_EQ(AESendMessage(&event, &reply, kAEWaitReply, 60), procNotFound);
    AEDisposeDesc(&event);

    int32 unknown = 1;
    // A plain integer is no kind of address, so the event can be built but not sent.
    Event(kCoreEventClass, kAEQuitApplication, typeSInt32, &unknown, 4, &event);
    EXPECT_EQ(AESendMessage(&event, &reply, kAENoReply, 1), errAEUnknownAddressType);
    AEDisposeDesc(&event);
}

// A process is listed as running before it takes events (an application opens its inbox as
// its launch ends): an event sent to it meanwhile waits for its inbox within the time-out,
// and fails once the time-out passes, the process ends without one, or a launch's few seconds
// passed without one (the minute of the default time-out is not waited for).
TEST_F(AppleEventsBetweenProcesses, AnEventToAProcessNotYetTakingEventsWaitsForItsInbox)
{
    using std::chrono::milliseconds;
    const struct {
        const char *what;
        // How long the peer puts off opening its inbox. The values of 30 and 120 seconds lie far
        // beyond each case's limit, so there the inbox never plays a part.
        milliseconds inboxAfter;
        long ticks;
        milliseconds endsAfter;  // 0: lives on
        OSStatus expected;
        // Upper bound on the send. For the last two cases 10 seconds is well below the default
        // minute, which shows that the wait ended early and not through the time-out.
        milliseconds atMost;
    } cases[] = {
        {"its inbox comes in time", milliseconds(400), kAEDefaultTimeout, milliseconds(0), noErr,
         milliseconds(20000)},
        {"the time-out passes first", milliseconds(30000), 6, milliseconds(0), procNotFound,
         milliseconds(5000)},
        {"it ends without an inbox", milliseconds(30000), kAEDefaultTimeout, milliseconds(300),
         procNotFound, milliseconds(10000)},
        {"it lives on without an inbox", milliseconds(120000), kAEDefaultTimeout,
         milliseconds(0), procNotFound, milliseconds(10000)},
    };
    const std::vector<std::string> files = {"/vms/late.rux"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppleEventPeer peer("com.ombrix.test.late", noErr, c.inboxAfter);
        std::thread ender;
        if (c.endsAfter.count() > 0) {
            // The send below blocks this thread, so another one has to end the peer in the middle
            // of it. It holds peer and c by reference and is joined before either goes away.
            ender = std::thread([&] {
                std::this_thread::sleep_for(c.endsAfter);
                kill(peer.pid(), SIGKILL);
            });
        }
        ProcessSerialNumber psn = peer.psn();
        AppleEvent event;
        Event(kCoreEventClass, kAEOpenDocuments, typeProcessSerialNumber, &psn, sizeof psn, &event);
        AEDescList list;
        AEDesc alias;
        AECreateList(NULL, 0, false, &list);
        ASSERT_EQ(AppleEvents_CreateAlias(files[0].c_str(), &alias), noErr);
        AEPutDesc(&list, 0, &alias);
        AEPutParamDesc(&event, keyDirectObject, &list);
        AppleEvent reply;
        const auto start = std::chrono::steady_clock::now();
        // In the second case 6 ticks pass in a tenth of a second, long before the inbox could
        // open, and the result is procNotFound, not errAETimeout.
        EXPECT_EQ(AESendMessage(&event, &reply, kAENoReply, c.ticks), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.atMost);
        if (ender.joinable()) {
            ender.join();
        }
        // Only the case whose inbox opens can have received the file; its path must arrive
        // unchanged.
        if (c.expected == noErr) {
            EXPECT_TRUE(peer.ready());
            EXPECT_EQ(peer.documents(), files);
        }
        AEDisposeDesc(&alias);
        AEDisposeDesc(&list);
        AEDisposeDesc(&event);
    }
}

// An inbox under a bundle identifier that reads one event and answers with the frame given,
// whatever the event: what another process of this user may send back.
class ScriptedInbox {
public:
    // When the folder is missing or the socket cannot be bound or listened on, fd_ ends as -1 and
    // ready() is false, so the test has to check that first.
    explicit ScriptedInbox(const char *bundleIdentifier)
    {
        char *folder = CFMessagePort_Folder();
        if (folder == NULL) {
            return;
        }
        std::string path = std::string(folder) + "/com.ombrix.appleevents." + bundleIdentifier;
        free(folder);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // The struct is zeroed and the last byte is left alone, so the path is always terminated.
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd_, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd_, 4) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ScriptedInbox()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ready() const { return fd_ >= 0; }

    // Serves the next connection on a thread: one request, then the frame.
    std::thread Answer(std::string frame)
    {
        // The frame is captured by value because the argument is gone once Answer returns. The
        // object itself is captured by pointer, so the thread must be joined before the inbox is
        // destroyed.
        return std::thread([this, frame] {
            int c = accept(fd_, NULL, NULL);
            char header[12];
            if (c < 0 || !Read(c, header, sizeof header)) {
                return;
            }
            // The length is the last four bytes of the 12-byte header, high byte first. Going
            // through uint8 keeps a byte such as 0x80 from being sign-extended where char is
            // signed.
            uint32 length = ((uint32)(uint8)header[8] << 24) | ((uint32)(uint8)header[9] << 16) |
                            ((uint32)(uint8)header[10] << 8) | (uint8)header[11];
            std::string body(length, '\0');
            // The frame goes out only after the whole request has been read, so the sender is
            // never answered in the middle of its own write.
            if (Read(c, body.data(), length)) {
                send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
            }
            char rest;
            // Holds the connection open until the sender closes its side, whatever it made of the
            // frame.
            while (read(c, &rest, 1) > 0) {
            }
            close(c);
        });
    }

private:
    // Loops because a stream read may return part of the data; false means that the connection
    // ended or failed first.
    static bool Read(int fd, char *buf, size_t size)
    {
        for (size_t done = 0; done < size;) {
            ssize_t n = read(fd, buf + done, size - done);
            if (n <= 0) {
                return false;
            }
            done += n;
        }
        return true;
    }

    int fd_ = -1;
};

// Fills the stack below the caller with a pattern, so that a local the callee forgets to
// set is no valid descriptor.
__attribute__((noinline)) void PaintStack()
{
    // Volatile makes the compiler keep writes that nobody reads, and noinline gives the area a
    // frame of its own, which the next call then reuses.
    volatile unsigned char area[64 * 1024];
    for (size_t i = 0; i < sizeof area; i++) {
        area[i] = 0xa5;
    }
}

// A reply frame is a length and the flat form of an 'aevt'/'ansr' event; anything else is
// corrupt, and the sender gets no descriptor it did not make.
TEST_F(AppleEventsBetweenProcesses, AnEmptyOrCorruptReplyIsAnError)
{
    auto be = [](uint32 v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    auto frame = [&](const std::string &body) { return be((uint32)body.size()) + body; };
    // Twelve 32-bit words, 48 bytes: type, class, id, return id 9, transaction 0, an empty 'null'
    // target of two words, one parameter, its keyword, type, length 4 and value 0. An error number
    // of 0 leaves the send at noErr.
    const std::string answer = be(typeAppleEvent) + be(kCoreEventClass) + be(kAEAnswer) + be(9) +
                               be(0) + be(typeNull) + be(0) + be(1) + be(keyErrorNumber) +
                               be(typeSInt32) + be(4) + be(0);
    // Each bad frame announces its own length correctly, so the fault lies in the body and the
    // status is errAECorruptData. The cut answer keeps 22 of 48 bytes and ends two bytes into the
    // target's type.
    const struct {
        const char *name;
        std::string frame;
        OSStatus status;
    } cases[] = {
        {"an answer", frame(answer), noErr},
        {"empty", frame(""), errAECorruptData},
        {"shorter than a type", frame("aev"), errAECorruptData},
        {"a cut answer", frame(answer.substr(0, 22)), errAECorruptData},
        {"not an event", frame(be(typeSInt32) + be(4) + be(1)), errAECorruptData},
    };
    ScriptedInbox inbox("com.ombrix.test.scripted");
    ASSERT_TRUE(inbox.ready());
    AppleEvent event;
    Event(APPLE_EVENT_PEER_CLASS, APPLE_EVENT_PEER_ECHO, typeApplicationBundleID,
          "com.ombrix.test.scripted", 24, &event);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::thread served = inbox.Answer(c.frame);
        AppleEvent reply;
        // Comes right before the send, while reply is still uninitialised: if AESendMessage left
        // it or a descriptor of its own unset, the pattern would show up below.
        PaintStack();
        EXPECT_EQ(AESendMessage(&event, &reply, kAEWaitReply, 60 * 10), c.status);
        // Joined in each round, so two threads never accept on the same socket and a frame cannot
        // answer the wrong case.
        served.join();
        EXPECT_EQ(reply.descriptorType, c.status == noErr ? typeAppleEvent : typeNull);
        if (c.status == noErr) {
            EXPECT_EQ(Flat(&reply), answer);
        }
        // Also right after an error, since reply must be 'null' then and disposing of that frees
        // nothing.
        AEDisposeDesc(&reply);
    }
    AEDisposeDesc(&event);
}

TEST_F(AppleEventsBetweenProcesses, ALiveInboxIsNeverTakenOverAndAStaleOneIsReplaced)
{
    AppleEventPeer first("com.ombrix.test.once");
    ASSERT_TRUE(first.ready());
    // The first peer is still running and keeps the name, so the second must fail to become ready.
    AppleEventPeer second("com.ombrix.test.once");
    EXPECT_FALSE(second.ready());
    // Which the opener is told apart from other failures, with nothing left open.
    EXPECT_EQ(AppleEvents_OpenInbox("com.ombrix.test.once", CFRunLoopGetCurrent()),
              errAEInboxTaken);
    // Opening under a free name right after the refusal shows that the failed attempt left no
    // inbox behind in this process.
    ASSERT_EQ(AppleEvents_OpenInbox("com.ombrix.test.mine", CFRunLoopGetCurrent()), noErr);
    AppleEvents_CloseInbox();

    // A socket file that nothing listens on, as a crashed application leaves it.
    char *folder = CFMessagePort_Folder();
    ASSERT_NE(folder, nullptr);
    std::string path = std::string(folder) + "/com.ombrix.appleevents.com.ombrix.test.stale";
    free(folder);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, (struct sockaddr *)&addr, sizeof addr), 0);
    // Closing a bound Unix socket does not remove its file, so the path now exists with nobody
    // behind it; the new peer must replace it.
    close(fd);
    AppleEventPeer replaced("com.ombrix.test.stale");
    EXPECT_TRUE(replaced.ready());
}

TEST_F(AppleEventsBetweenProcesses, AnEventToItselfRunsTheHandlerDirectly)
{
    // Static because the handler is passed as a plain function pointer, and a lambda converts to
    // one only if it captures nothing.
    static int calls = 0;
    auto handler = [](const AppleEvent *, AppleEvent *reply, SRefCon) -> OSErr {
        calls++;
        AEPutParamPtr(reply, keyErrorString, typeUTF8Text, "busy", 4);
        return userCanceledErr;
    };
    ASSERT_EQ(AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, handler, NULL, false),
              noErr);
    ProcessSerialNumber self;
    GetCurrentProcess(&self);
    AppleEvent event, reply;
    Event(kCoreEventClass, kAEQuitApplication, typeProcessSerialNumber, &self, sizeof self, &event);
    // The handler's result does not become the status of the send: the call returns noErr, and
    // userCanceledErr arrives as the error number in the reply.
    EXPECT_EQ(AESendMessage(&event, &reply, kAEWaitReply, kAEDefaultTimeout), noErr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ErrorNumber(&reply), userCanceledErr);
    AEDisposeDesc(&reply);

    // Without a reply the handler runs later, on the loop.
    EXPECT_EQ(AESendMessage(&event, &reply, kAENoReply, 1), noErr);
    // Still 1, as the event is only queued at this point; the run of the loop below delivers it.
    EXPECT_EQ(calls, 1);
    // Returns as soon as one source has been handled; the 10 seconds are only the limit for a
    // delivery that fails to come.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, true);
    EXPECT_EQ(calls, 2);
    AEDisposeDesc(&event);
    // Handlers belong to the process and not to the fixture, so one left installed would answer
    // events in later tests.
    EXPECT_EQ(AERemoveEventHandler(kCoreEventClass, kAEQuitApplication, handler, false), noErr);
}

// A handler can tell that its event comes from this user: from this process, or through the
// inbox from a process the port's peer check let in; outside a handler nothing is vouched for.
TEST_F(AppleEventsBetweenProcesses, AHandlerSeesWhetherItsSenderIsThisUser)
{
    static std::vector<bool> seen;
    // Static data outlives a run of the test, so a repeated run has to start from an empty list.
    seen.clear();
    auto handler = [](const AppleEvent *, AppleEvent *reply, SRefCon) -> OSErr {
        char mine = AppleEvents_CurrentSenderIsThisUser() ? 1 : 0;
        seen.push_back(mine != 0);
        // Sends the finding back in the reply, because the child below cannot see this process's
        // copy of seen.
        AEPutParamPtr(reply, TEST_KEY, typeBoolean, &mine, 1);
        return noErr;
    };
    const AEEventID kAsk = AE_FOUR_CHAR('a', 's', 'k', ' ');
    ASSERT_EQ(AEInstallEventHandler(APPLE_EVENT_PEER_CLASS, kAsk, handler, NULL, false), noErr);
    EXPECT_FALSE(AppleEvents_CurrentSenderIsThisUser());
    ProcessSerialNumber self;
    GetCurrentProcess(&self);
    AppleEvent event, reply;
    Event(APPLE_EVENT_PEER_CLASS, kAsk, typeProcessSerialNumber, &self, sizeof self, &event);
    ASSERT_EQ(AESendMessage(&event, &reply, kAEWaitReply, kAEDefaultTimeout), noErr);
    AEDisposeDesc(&reply);

    // Opened before the fork, so the child finds an inbox to send to. The event is addressed to
    // the parent, which makes it an event between processes once the child sends it.
    ASSERT_EQ(AppleEvents_OpenInbox(NULL, CFRunLoopGetCurrent()), noErr);
    pid_t child = fork();
    if (child == 0) {
        AppleEvent answer;
        OSStatus status = AESendMessage(&event, &answer, kAEWaitReply, 60 * 30);
        char mine = 0;
        AEGetParamPtr(&answer, TEST_KEY, typeBoolean, NULL, &mine, 1, NULL);
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited, and the exit code carries the verdict.
        _exit(status == noErr && mine == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The parent must keep running its loop, as that is where the child's event is handled. A
    // blocking waitpid would leave the child without an answer until its 30 seconds were over.
    while (waitpid(child, &status, WNOHANG) == 0) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    AppleEvents_CloseInbox();
    AEDisposeDesc(&event);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One entry from the direct call and one from the child's event, both recorded here because
    // the handler ran in this process each time.
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(AppleEvents_CurrentSenderIsThisUser());
    AERemoveEventHandler(APPLE_EVENT_PEER_CLASS, kAsk, handler, false);
}

// An open-documents event carries its files as aliases, in order; the reader takes the paths
// and skips items that are no alias.
TEST_F(AppleEventsBetweenProcesses, OpenDocumentsCarryTheirPathsInOrder)
{
    AppleEventPeer peer("com.ombrix.test.docs");
    ASSERT_TRUE(peer.ready());
    const char bundle[] = "com.ombrix.test.docs";
    AEDesc target;
    ASSERT_EQ(AECreateDesc(typeApplicationBundleID, bundle, strlen(bundle), &target), noErr);
    const std::vector<std::string> files = {"/vms/a b.rux", "/vms/\xc3\xa9.ombrixvm"};
    EXPECT_EQ(AppleEvents_SendOpenDocuments(&target, files), noErr);
    // An alias cannot be made from an empty path. The peer's list below shows only the files of
    // the first send.
    EXPECT_EQ(AppleEvents_SendOpenDocuments(&target, {""}), paramErr);  // no path
    AEDisposeDesc(&target);
    EXPECT_EQ(peer.documents(), files);

    AppleEvent event;
    Event(kCoreEventClass, kAEOpenDocuments, typeApplicationBundleID, bundle, strlen(bundle),
          &event);
    AEDescList list;
    AEDesc item;
    AECreateList(NULL, 0, false, &list);
    // Placed before the alias, so the reader has to go on past an unsuitable item and not stop at
    // it.
    Plain(&item, typeUTF8Text, "not an alias", 12);
    AEPutDesc(&list, 0, &item);
    AEDisposeDesc(&item);
    AppleEvents_CreateAlias("/vms/c.rux", &item);
    AEPutDesc(&list, 0, &item);
    AEDisposeDesc(&item);
    AEPutParamDesc(&event, keyDirectObject, &list);
    std::vector<std::string> paths;
    EXPECT_EQ(AppleEvents_DocumentPaths(&event, &paths), noErr);
    // The text item is left out without an error, and the one alias gives the one path.
    EXPECT_EQ(paths, std::vector<std::string>{"/vms/c.rux"});
    AEDisposeDesc(&list);
    AEDisposeDesc(&event);
}

}  // namespace
