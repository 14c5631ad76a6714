#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "appleEventPeer.h"
#include "cfCollections.h"
#include "cfNumber.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vmipcAppleEvent.h"

using ombrix::test::AppleEventPeer;
using ombrix::test::LogCapture;
using ombrix::test::SandboxHome;

namespace {

#define KEY AE_FOUR_CHAR('k', 'e', 'y', ' ')
#define SEVEN AE_FOUR_CHAR('s', 'e', 'v', 'n')

std::string Bytes(const char *text, size_t length)
{
    return std::string(text, length);
}

// The printed form of a descriptor, NUL bytes included.
std::string Printed(const AEDesc *desc)
{
    Handle h = NULL;
    if (AEPrintDescToHandle(desc, &h) != noErr) {
        return "(unprintable)";
    }
    std::string text(*h, AppleEvents_HandleSize(h));
    DisposeHandle(h);
    return text;
}

std::string ReplyParameter(VMAppleEvent *event, AEKeyword key)
{
    AEDesc desc;
    if (AEGetParamDesc(&event->replyEvent(), key, typeWildCard, &desc) != noErr) {
        return "(missing)";
    }
    std::string text = Printed(&desc);
    AEDisposeDesc(&desc);
    return text;
}

id Strings(std::vector<const char *> texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    for (const char *text : texts) {
        if (text != nullptr) {
            CFStringRef s = CFStringCreateWithCString(NULL, text, kCFStringEncodingUTF8);
            CFArrayAppendValue(array, s);
            CFRelease(s);
        } else {
            int n = 1;
            CFNumberRef number = CFNumberCreate(NULL, kCFNumberIntType, &n);
            CFArrayAppendValue(array, number);
            CFRelease(number);
        }
    }
    id result = NSObjectFromPropertyList(array);
    CFRelease(array);
    return result;
}

VMAppleEvent *SevenRecord()
{
    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(NULL);
    record->addInt(7, SEVEN);
    return record;
}

class VMAppleEventTest : public ::testing::Test {
protected:
    VMAppleEvent *ToPeer(AEEventID eventID)
    {
        OSStatus status = 1;
        VMAppleEvent *event = VMAppleEvent::eventWithEventClass(
            APPLE_EVENT_PEER_CLASS, eventID, NSString::stringWithUTF8String("com.ombrix.test.peer"),
            &status);
        EXPECT_EQ(status, noErr);
        return event;
    }

    SandboxHome sandbox_;
    NSAutoreleasePool pool_;
};

TEST_F(VMAppleEventTest, EveryParameterKindReachesTheOtherProcess)
{
    AppleEventPeer peer("com.ombrix.test.peer");
    ASSERT_TRUE(peer.ready());
    ProcessSerialNumber own;
    GetCurrentProcess(&own);
    const std::string ownBytes((const char *)&own, sizeof own);
    const std::string seven = "{ 'sevn':'long'(\"" + Bytes("\x07\0\0\0", 4) + "\") }";
    const struct {
        const char *kind;
        std::function<OSStatus(VMAppleEvent *)> add;
        std::string printed;  // a prefix of the reply's parameter, printed
    } cases[] = {
        {"null", [](VMAppleEvent *e) { return e->addNullForKey(KEY); }, "'null'"},
        {"bool", [](VMAppleEvent *e) { return e->addBool(true, KEY); }, "'bool'(\"\x01\")"},
        {"long", [](VMAppleEvent *e) { return e->addInt(-2, KEY); },
         "'long'(\"\xfe\xff\xff\xff\")"},
        {"utf8",
         [](VMAppleEvent *e) {
             return e->addString(NSString::stringWithUTF8String("Gr\xc3\xbc\xc3\x9f"), KEY);
         },
         "'utf8'(\"Gr\xc3\xbc\xc3\x9f\")"},
        {"psn",
         [](VMAppleEvent *e) {
             return e->addProcessSerialNumber({1, 2}, KEY);
         },
         "'psn '(\"" + Bytes("\x01\0\0\0\x02\0\0\0", 8) + "\")"},
        {"current psn", [](VMAppleEvent *e) { return e->addCurrentPSNforKey(KEY); },
         "'psn '(\"" + ownBytes + "\")"},
        {"record", [](VMAppleEvent *e) { return e->addRecord(SevenRecord(), KEY); }, seven},
        {"string array",
         [](VMAppleEvent *e) {
             return e->addStringArray(Strings({"a", "b"}), KEY);
         },
         "[ 'utf8'(\"a\"), 'utf8'(\"b\") ]"},
        {"empty string array", [](VMAppleEvent *e) { return e->addStringArray(Strings({}), KEY); },
         "[  ]"},
        {"record array",
         [](VMAppleEvent *e) {
             return e->addRecordArray({SevenRecord(), SevenRecord()}, KEY);
         },
         "[ " + seven + ", " + seven + " ]"},
        {"empty record array", [](VMAppleEvent *e) { return e->addRecordArray({}, KEY); }, "[  ]"},
        {"property list", [](VMAppleEvent *e) { return e->addPropertyList(Strings({"x"}), KEY); },
         "'VPst'(\"bplist00"},
    };
    for (const auto &c : cases) {
        VMAppleEvent *event = ToPeer(APPLE_EVENT_PEER_ECHO);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(c.add(event), noErr) << c.kind;
        EXPECT_EQ(event->sendAndWaitForReply(true), noErr) << c.kind;
        EXPECT_EQ(ReplyParameter(event, KEY).substr(0, c.printed.size()), c.printed) << c.kind;
        EXPECT_EQ(event->replyErrorNumber(), 0) << c.kind;
        EXPECT_EQ(event->replyErrorString(), nullptr) << c.kind;
    }
}

TEST_F(VMAppleEventTest, WrongArgumentsAddNothing)
{
    NSObject *plain = new NSObject;
    const struct {
        const char *what;
        std::function<OSStatus(VMAppleEvent *)> add;
    } cases[] = {
        {"nil string", [](VMAppleEvent *e) { return e->addString(nil, KEY); }},
        {"number as string",
         [](VMAppleEvent *e) { return e->addString(NSNumber::numberWithInt(1), KEY); }},
        {"string as record",
         [](VMAppleEvent *e) { return e->addRecord(NSString::stringWithUTF8String("r"), KEY); }},
        {"nil record", [](VMAppleEvent *e) { return e->addRecord(nil, KEY); }},
        {"string array holding a number",
         [](VMAppleEvent *e) {
             return e->addStringArray(Strings({"a", nullptr}), KEY);
         }},
        {"string as array",
         [](VMAppleEvent *e) {
             return e->addStringArray(NSString::stringWithUTF8String("a"), KEY);
         }},
        {"record array holding a string",
         [](VMAppleEvent *e) {
             return e->addRecordArray({SevenRecord(), NSString::stringWithUTF8String("r")}, KEY);
         }},
        {"object as property list",
         [plain](VMAppleEvent *e) { return e->addPropertyList(plain, KEY); }},
    };
    for (const auto &c : cases) {
        LogCapture log;
        VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(NULL);
        EXPECT_EQ(c.add(record), paramErr) << c.what;
        long count = -1;
        AECountItems(&record->eventRecord(), &count);
        EXPECT_EQ(count, 0) << c.what;
    }
    LogCapture log;
    VMAppleEvent::eventRecordWithErrorCode(NULL)->addPropertyList(plain, KEY);
    EXPECT_TRUE(
        log.contains("-[VMAppleEvent addPropertyList:forKey:], Error, unable to serialze data."));
    plain->release();
}

TEST_F(VMAppleEventTest, AnEventIsSentOnceAndARecordNever)
{
    AppleEventPeer peer("com.ombrix.test.peer");
    ASSERT_TRUE(peer.ready());
    VMAppleEvent *event = ToPeer(APPLE_EVENT_PEER_ECHO);
    ASSERT_EQ(event->sendAndWaitForReply(true), noErr);
    EXPECT_EQ(event->sendAndWaitForReply(true), errAETypeError);
    EXPECT_EQ(event->addInt(1, KEY), errAETypeError);
    EXPECT_EQ(event->addNullForKey(KEY), errAETypeError);
    EXPECT_EQ(event->eventRecord().descriptorType, typeNull);
    EXPECT_EQ(event->replyEvent().descriptorType, typeAppleEvent);

    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(NULL);
    EXPECT_TRUE(record->isRecord());
    EXPECT_EQ(record->sendAndWaitForReply(false), errAETypeError);
    int32 value = 0;
    EXPECT_EQ(record->getReplyValueAsInt(&value), errAETypeError);
    EXPECT_EQ(record->replyErrorNumber(), 0);
    EXPECT_EQ(record->copyIntoEventRecord(nullptr), paramErr);
}

TEST_F(VMAppleEventTest, ABundleIdentifierMustBeANonEmptyString)
{
    const struct {
        const char *what;
        id identifier;
    } cases[] = {
        {"nil", nil},
        {"empty", NSString::stringWithUTF8String("")},
        {"a number", NSNumber::numberWithInt(3)},
    };
    for (const auto &c : cases) {
        OSStatus status = 0;
        EXPECT_EQ(VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                                    c.identifier, &status),
                  nullptr)
            << c.what;
        EXPECT_EQ(status, paramErr) << c.what;
    }
    OSStatus status = 1;
    VMAppleEvent *event =
        VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                          NSString::stringWithUTF8String("com.ombrix.x"), &status);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(status, noErr);
    EXPECT_FALSE(event->isRecord());
}

TEST_F(VMAppleEventTest, QuitIsAnsweredWithOrWithoutAReply)
{
    {
        AppleEventPeer refusing("com.ombrix.test.peer", userCanceledErr);
        ASSERT_TRUE(refusing.ready());
        VMAppleEvent *quit = VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                                               refusing.psn(), NULL);
        ASSERT_EQ(quit->sendAndWaitForReply(true, 5.0), noErr);
        EXPECT_EQ(quit->replyErrorNumber(), userCanceledErr);
    }
    {
        AppleEventPeer quitting("com.ombrix.test.peer");
        ASSERT_TRUE(quitting.ready());
        VMAppleEvent *quit = VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                                               quitting.psn(), NULL);
        ASSERT_EQ(quit->sendAndWaitForReply(true), noErr);
        EXPECT_EQ(quit->replyErrorNumber(), 0);
        int status = quitting.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    {
        // As the start menu is quit: no reply is waited for, yet the application ends.
        AppleEventPeer quitting("com.ombrix.test.peer");
        ASSERT_TRUE(quitting.ready());
        VMAppleEvent *byBundle = VMAppleEvent::eventWithEventClass(
            kCoreEventClass, kAEQuitApplication,
            NSString::stringWithUTF8String("com.ombrix.test.peer"), NULL);
        EXPECT_EQ(byBundle->sendAndWaitForReply(false), noErr);
        EXPECT_EQ(byBundle->replyEvent().descriptorType, typeNull);
        int status = quitting.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(VMAppleEventTest, TheQuietLaunchRecordCarriesRfPA)
{
    VMAppleEvent *record = VMAppleEventQuietLaunchRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isRecord());
    uint8 flag = 0;
    DescType type = 0;
    EXPECT_EQ(AEGetParamPtr(&record->eventRecord(), AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeWildCard,
                            &type, &flag, 1, NULL),
              noErr);
    EXPECT_EQ(type, (DescType)typeBoolean);
    EXPECT_EQ(flag, 1);
}

}  // namespace
