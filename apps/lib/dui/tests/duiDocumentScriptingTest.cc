// Scripting VM documents: the enumeration codes, the actions the commands build and send,
// the view-mode setter, the road of a scripted resume to the VM process stand-in, a VM that
// is gone, and the suite's answers to events it cannot serve.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "duiAction.h"
#include "duiDocument.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiDocumentScripting.h"
#include "duiVMHardwareVersionManager.h"
#include "duiVMMgr.h"
#include "duiViewController.h"
#include "foundationText.h"
#include "vmDocumentHome.h"

using ns::String;

namespace {

using S = DUIDocumentScripting;

using ns::Sel;

std::string CodeText(uint32 code)
{
    if (code == 0) {
        return "0";
    }
    return {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code};
}

std::string SelectorOf(DUIAction *action)
{
    return action != nullptr ? sel_getName(action->selector()) : "nil";
}

// Sits first in a document's action chain and keeps the power and view-mode actions it is
// sent instead of performing them.
class RecordingActions : public DUIActionController {
public:
    static const NSClassInfo &Class()
    {
        auto keep = [](id self, NSInvocation &inv) {
            auto *sender = static_cast<DUIAction *>(inv.arguments()[0].object);
            static_cast<RecordingActions *>(self)->sent.push_back(
                {sel_getName(inv.selector()), SelectorOf(sender), sender->tag(),
                 sender->representedObject() != nullptr});
            return NSArgument();
        };
        static const NSClassInfo info("DuiDocumentScriptingTestRecordingActions",
                                      &DUIActionController::Class(),
                                      {{"vmPowerOn:", "v@:@", keep},
                                       {"vmPowerOnAlt:", "v@:@", keep},
                                       {"vmPowerOff:", "v@:@", keep},
                                       {"vmPowerOffAlt:", "v@:@", keep},
                                       {"vmPowerSuspend:", "v@:@", keep},
                                       {"vmPowerSuspendAlt:", "v@:@", keep},
                                       {"vmPowerReset:", "v@:@", keep},
                                       {"vmPowerResetAlt:", "v@:@", keep},
                                       {"switchToSingleWindowViewMode:", "v@:@", keep},
                                       {"toggleViewModeFullScreen:", "v@:@", keep},
                                       {"toggleViewModeSeamwork:", "v@:@", keep}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    struct Sent {
        std::string method;  // the message the document passed on
        std::string action;  // the selector of the action sent along as its sender
        int tag;
        bool representedObject;
    };
    std::vector<Sent> sent;
};

// Events of the suite sent to this process, and what their replies hold.
class SuiteEvents {
public:
    SuiteEvents() { DUIDocumentScriptingInstallSuite(); }
    ~SuiteEvents() { DUIDocumentScriptingRemoveSuite(); }

    struct Reply {
        OSStatus status;
        int32 error;
        DescType type;
        std::string value;
        uint32 Code() const
        {
            uint32 code = 0;
            memcpy(&code, value.data(), std::min(value.size(), sizeof code));
            return code;
        }
    };

    // An event for the document with that name; parameters are added by the caller.
    AppleEvent Make(AEEventID eventID, const std::string &name)
    {
        AppleEvent event = MakeUnnamed(eventID);
        AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, name.data(), (Size)name.size());
        return event;
    }
    AppleEvent MakeUnnamed(AEEventID eventID)
    {
        ProcessSerialNumber self;
        GetCurrentProcess(&self);
        AEAddressDesc target;
        AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
        AppleEvent event;
        AECreateAppleEvent(DUIScriptingEventClass, eventID, &target, kAutoGenerateReturnID,
                           kAnyTransactionID, &event);
        AEDisposeDesc(&target);
        return event;
    }
    static void PutCode(AppleEvent *event, AEKeyword key, DescType type, uint32 code)
    {
        AEPutParamPtr(event, key, type, &code, sizeof code);
    }
    Reply Send(AppleEvent *event)
    {
        AppleEvent reply;
        Reply r{AESendMessage(event, &reply, kAEWaitReply, kAEDefaultTimeout), 0, typeNull, ""};
        AEDisposeDesc(event);
        AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, NULL, &r.error, sizeof r.error, NULL);
        size_t length = 0;
        if (char *value = AppleEvents_CopyParameter(&reply, keyDirectObject, &r.type, &length)) {
            r.value.assign(value, length);
            free(value);
        }
        AEDisposeDesc(&reply);
        return r;
    }
    Reply Get(const std::string &name, uint32 property)
    {
        AppleEvent event = Make(DUIScriptingGet, name);
        PutCode(&event, DUIScriptingKeyProperty, typeType, property);
        return Send(&event);
    }
    Reply Command(AEEventID eventID, const std::string &name)
    {
        AppleEvent event = Make(eventID, name);
        return Send(&event);
    }
};

// Every code is the integer of its four characters, most significant first.
TEST(DuiDocumentScriptingCodes, EachValueReadsItsFourCharacterCode)
{
    EXPECT_EQ(0x50734f6eu, (uint32)DUIScriptingPowerOn);  // 'PsOn'
    struct Case {
        const char *what;
        uint32 (*map)(int);
        int value;
        const char *code;
    } cases[] = {
        {"power", DUIScriptingPowerStateCode, 1, "PsOn"},
        {"power", DUIScriptingPowerStateCode, 3, "PsSu"},
        {"power", DUIScriptingPowerStateCode, 0, "PsOf"},
        {"power", DUIScriptingPowerStateCode, 2, "PsOf"},
        {"power", DUIScriptingPowerStateCode, 4, "PsOf"},
        {"power", DUIScriptingPowerStateCode, 5, "PsOf"},
        {"power", DUIScriptingPowerStateCode, 6, "PsOf"},  // fast suspend
        {"power", DUIScriptingPowerStateCode, 7, "0"},
        {"power", DUIScriptingPowerStateCode, -1, "0"},
        {"view", DUIScriptingViewModeCode, 1, "ViSw"},
        {"view", DUIScriptingViewModeCode, 2, "ViFs"},
        {"view", DUIScriptingViewModeCode, 3, "ViSe"},
        {"view", DUIScriptingViewModeCode, 4, "ViHd"},
        {"view", DUIScriptingViewModeCode, 0, "ViSw"},
        {"view", DUIScriptingViewModeCode, 5, "ViSw"},
        {"running", DUIScriptingToolsRunningStatusCode, 0, "TRon"},
        {"running", DUIScriptingToolsRunningStatusCode, 1, "TRof"},
        {"running", DUIScriptingToolsRunningStatusCode, 2, "TRse"},
        {"running", DUIScriptingToolsRunningStatusCode, 3, "TRuk"},
        {"running", DUIScriptingToolsRunningStatusCode, 4, "0"},
        {"running", DUIScriptingToolsRunningStatusCode, -1, "0"},
        {"version", DUIScriptingToolsVersionStatusCode, 0, "TVin"},
        {"version", DUIScriptingToolsVersionStatusCode, 1, "TVum"},
        {"version", DUIScriptingToolsVersionStatusCode, 2, "TVna"},
        {"version", DUIScriptingToolsVersionStatusCode, 3, "TVni"},
        {"version", DUIScriptingToolsVersionStatusCode, 4, "TVou"},
        {"version", DUIScriptingToolsVersionStatusCode, 5, "TVuk"},
        {"version", DUIScriptingToolsVersionStatusCode, 6, "0"},
        {"version", DUIScriptingToolsVersionStatusCode, -1, "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, CodeText(c.map(c.value))) << c.what << " " << c.value;
    }
    struct Mode {
        uint32 code;
        int mode;
    } modes[] = {{DUIFourCharCode("ViHd"), 4}, {DUIFourCharCode("ViSe"), 3},
                 {DUIFourCharCode("ViFs"), 2}, {DUIFourCharCode("ViSw"), 1},
                 {DUIFourCharCode("PsOn"), 1}, {0, 1}};
    for (const Mode &m : modes) {
        EXPECT_EQ(m.mode, DUIViewModeForScriptingCode(m.code)) << CodeText(m.code);
    }
}

TEST(DuiDocumentScriptingActions, PowerCodesAndViewModesGiveTheirActions)
{
    NSAutoreleasePool pool;
    struct Case {
        int state;
        const char *primary;
        const char *alternate;
    } cases[] = {
        {0, "vmPowerOff:", "vmPowerOffAlt:"},
        {1, "vmPowerOn:", "vmPowerOnAlt:"},
        {2, "vmPowerOff:", "vmPowerOffAlt:"},
        {3, "vmPowerSuspend:", "vmPowerSuspendAlt:"},
        {4, "vmPowerOn:", "vmPowerOnAlt:"},
        {5, "vmPowerReset:", "vmPowerResetAlt:"},
        {6, "vmPowerSuspend:", "vmPowerSuspendAlt:"},
        {7, "nil", "nil"},
        {-1, "nil", "nil"},
    };
    for (const Case &c : cases) {
        DUIAction *primary = DUIPowerActionForState(c.state, false);
        EXPECT_EQ(c.primary, SelectorOf(primary)) << c.state;
        EXPECT_EQ(c.alternate, SelectorOf(DUIPowerActionForState(c.state, true))) << c.state;
        if (primary != nullptr) {
            EXPECT_EQ(0, primary->tag());
            EXPECT_EQ(nullptr, primary->representedObject());
        }
    }
    EXPECT_EQ("switchToSingleWindowViewMode:", SelectorOf(DUIViewModeActionForMode(1)));
    EXPECT_EQ("toggleViewModeFullScreen:", SelectorOf(DUIViewModeActionForMode(2)));
    EXPECT_EQ("toggleViewModeSeamwork:", SelectorOf(DUIViewModeActionForMode(3)));
    EXPECT_EQ(nullptr, DUIViewModeActionForMode(4));
}

// A document that has no VM: nothing is sent, it reads as a VM that is gone.
TEST(DuiDocumentScriptingWithoutVM, CommandsAndSettersDoNothing)
{
    NSAutoreleasePool pool;
    auto *document = new DUIDocument;
    auto *recorder = new RecordingActions;
    document->pushActionController(recorder);
    NSScriptCommand *force = (new NSScriptCommand)->initWithArguments(nullptr);
    S::handleResumeScriptCommand(document, force);
    S::handlePowerOffScriptCommand(document, nullptr);
    S::handlePauseScriptCommand(document, force);
    S::setScriptingViewMode(document, NSNumber::numberWithInt((int)DUIFourCharCode("ViFs")));
    S::setScriptingNotes(document, String("kept nowhere"));
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_FALSE(S::scriptingIsPaused(document));
    EXPECT_EQ(nullptr, S::scriptingNotes(document));
    EXPECT_EQ("PsOf", CodeText(S::scriptingPowerState(document)->intValue()));
    EXPECT_EQ("ViHd", CodeText(S::scriptingViewMode(document)->intValue()));
    EXPECT_EQ("TRuk", CodeText(S::scriptingToolsRunningStatus(document)->intValue()));
    EXPECT_EQ("TVuk", CodeText(S::scriptingToolsVersionStatus(document)->intValue()));
    NSRelease(force);
    recorder->release();
    document->actualClose();
}

// The suite's answers to what it cannot serve; the document has no VM and is named by its
// bundle.
TEST(DuiDocumentScriptingSuite, EventsItCannotServeGetErrorReplies)
{
    NSAutoreleasePool pool;
    SuiteEvents suite;
    auto *document = new DUIDocument;
    document->setFileURL(String("/Users/someone/Lab VM.ombrixvm"));
    auto *recorder = new RecordingActions;
    document->pushActionController(recorder);
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    ASSERT_EQ("Lab VM", document->displayName());

    struct Case {
        const char *what;
        AEEventID eventID;
        std::function<void(AppleEvent *)> add;
        int32 error;
    } cases[] = {
        {"unknown code", DUIFourCharCode("zzzz"), nullptr, errAEEventNotHandled},
        {"unknown document", DUIScriptingResume,
         [](AppleEvent *e) {
             AEPutParamPtr(e, keyDirectObject, typeUTF8Text, "server.example", 14);
         },
         errAENoSuchObject},
        {"name as a number", DUIScriptingSuspend,
         [](AppleEvent *e) {
             int32 n = 7;
             AEPutParamPtr(e, keyDirectObject, typeSInt32, &n, sizeof n);
         },
         errAEWrongDataType},
        {"name as a record", DUIScriptingPause,
         [](AppleEvent *e) {
             AERecord empty;
             AECreateList(nullptr, 0, true, &empty);
             AEPutParamDesc(e, keyDirectObject, &empty);
             AEDisposeDesc(&empty);
         },
         errAEWrongDataType},
        {"force of five", DUIScriptingPowerOffCommand,
         [](AppleEvent *e) {
             int32 five = 5;
             AEPutParamPtr(e, DUIScriptingKeyForce, typeSInt32, &five, sizeof five);
         },
         errAECoercionFail},
        {"force as text", DUIScriptingRestart,
         [](AppleEvent *e) { AEPutParamPtr(e, DUIScriptingKeyForce, typeChar, "yes", 3); },
         errAECoercionFail},
        {"force of two bytes", DUIScriptingResume,
         [](AppleEvent *e) { AEPutParamPtr(e, DUIScriptingKeyForce, typeBoolean, "\1\1", 2); },
         errAECoercionFail},
        {"get without a property", DUIScriptingGet, nullptr, errAEDescNotFound},
        {"property as text", DUIScriptingGet,
         [](AppleEvent *e) { AEPutParamPtr(e, DUIScriptingKeyProperty, typeChar, "pPwr", 4); },
         errAEWrongDataType},
        {"unknown property", DUIScriptingGet,
         [](AppleEvent *e) {
             SuiteEvents::PutCode(e, DUIScriptingKeyProperty, typeType, DUIFourCharCode("pXyz"));
         },
         errAENoSuchObject},
        {"set a read-only property", DUIScriptingSet,
         [](AppleEvent *e) {
             SuiteEvents::PutCode(e, DUIScriptingKeyProperty, typeType,
                                  DUIScriptingPropertyPowerState);
             SuiteEvents::PutCode(e, DUIScriptingKeyData, typeEnumerated, DUIScriptingPowerOn);
         },
         errAENotModifiable},
        {"notes as a code", DUIScriptingSet,
         [](AppleEvent *e) {
             SuiteEvents::PutCode(e, DUIScriptingKeyProperty, typeType, DUIScriptingPropertyNotes);
             SuiteEvents::PutCode(e, DUIScriptingKeyData, typeEnumerated, DUIScriptingPowerOn);
         },
         errAEWrongDataType},
        {"notes not UTF-8", DUIScriptingSet,
         [](AppleEvent *e) {
             SuiteEvents::PutCode(e, DUIScriptingKeyProperty, typeType, DUIScriptingPropertyNotes);
             AEPutParamPtr(e, DUIScriptingKeyData, typeUTF8Text, "\xff\xfe", 2);
         },
         errAEWrongDataType},
        {"view mode as text", DUIScriptingSet,
         [](AppleEvent *e) {
             SuiteEvents::PutCode(e, DUIScriptingKeyProperty, typeType,
                                  DUIScriptingPropertyViewMode);
             AEPutParamPtr(e, DUIScriptingKeyData, typeChar, "ViFs", 4);
         },
         errAEWrongDataType},
    };
    for (const Case &c : cases) {
        AppleEvent event = suite.Make(c.eventID, "Lab VM");
        if (c.add) {
            c.add(&event);
        }
        SuiteEvents::Reply reply = suite.Send(&event);
        EXPECT_EQ(noErr, reply.status) << c.what;  // handled in this process
        EXPECT_EQ(c.error, reply.error) << c.what;
    }
    EXPECT_TRUE(recorder->sent.empty());
    AppleEvent unnamed = suite.MakeUnnamed(DUIScriptingSuspend);
    EXPECT_EQ(errAEDescNotFound, suite.Send(&unnamed).error);

    // Without "force" a command is the primary action, and the reply carries no error.
    SuiteEvents::Reply ok = suite.Command(DUIScriptingResume, "Lab VM");
    EXPECT_EQ(noErr, ok.status);
    EXPECT_EQ(0, ok.error);
    SuiteEvents::Reply power = suite.Get("Lab VM", DUIScriptingPropertyPowerState);
    EXPECT_EQ(typeEnumerated, power.type);
    EXPECT_EQ("PsOf", CodeText(power.Code()));

    recorder->release();
    document->actualClose();
}

TEST(DuiDocumentScriptingSuite, OnlyAHandlerOfThisUsersEventSeesAScriptingSender)
{
    EXPECT_FALSE(AppleEvents_CurrentSenderIsThisUser());
}

class DuiDocumentScriptingVMTest : public VMDocumentTest {
protected:
    void BeforeHomeTearDown() override { NSRelease(recorder); }
    // The bundle's VM opened into a document the document controller knows by the VM's name.
    // At the current hardware version, so a power-on asks for no upgrade first.
    void Open(const std::string &name = "vm1")
    {
        StartDocument(name, {}, "virtualHW.version = \"7\"\n");
        CompleteOpen(document);
        DUIDocumentController::sharedDocumentController()->addDocument(document);
    }
    void Record()
    {
        recorder = new RecordingActions;
        document->pushActionController(recorder);
    }

    RecordingActions *recorder = nullptr;
};

TEST_F(DuiDocumentScriptingVMTest, CommandsSendThePowerActionAndForceItsAlternate)
{
    Open();
    Record();
    using Handler = void (*)(DUIDocument *, NSScriptCommand *);
    struct Case {
        Handler handler;
        int force;  // -1: no "force" argument
        const char *action;
    } cases[] = {
        {S::handleResumeScriptCommand, -1, "vmPowerOn:"},
        {S::handleResumeScriptCommand, 1, "vmPowerOnAlt:"},
        {S::handleSuspendScriptCommand, 0, "vmPowerSuspend:"},
        {S::handleSuspendScriptCommand, 1, "vmPowerSuspendAlt:"},
        {S::handlePowerOffScriptCommand, -1, "vmPowerOff:"},
        {S::handlePowerOffScriptCommand, 1, "vmPowerOffAlt:"},
        {S::handleRestartScriptCommand, 0, "vmPowerReset:"},
        {S::handleRestartScriptCommand, 1, "vmPowerResetAlt:"},
    };
    for (const Case &c : cases) {
        NSAutoreleasePool pass;
        NSMutableDictionary *arguments = NSMutableDictionary::dictionary();
        if (c.force >= 0) {
            arguments->setObject(NSNumber::numberWithBool(c.force == 1), "force");
        }
        NSScriptCommand *command = (new NSScriptCommand)->initWithArguments(arguments);
        recorder->sent.clear();
        c.handler(document, command);
        NSRelease(command);
        ASSERT_EQ(1u, recorder->sent.size()) << c.action;
        // The action is sent as its own sender, as a menu item's would be.
        EXPECT_EQ(c.action, recorder->sent[0].method);
        EXPECT_EQ(c.action, recorder->sent[0].action);
        EXPECT_EQ(0, recorder->sent[0].tag);
        EXPECT_FALSE(recorder->sent[0].representedObject);
    }

    // Through the suite: "force" true on power off is the alternate.
    SuiteEvents suite;
    recorder->sent.clear();
    AppleEvent event = suite.Make(DUIScriptingPowerOffCommand, "vm1");
    char yes = 1;
    AEPutParamPtr(&event, DUIScriptingKeyForce, typeBoolean, &yes, 1);
    EXPECT_EQ(0, suite.Send(&event).error);
    ASSERT_EQ(1u, recorder->sent.size());
    EXPECT_EQ("vmPowerOffAlt:", recorder->sent[0].action);
}

TEST_F(DuiDocumentScriptingVMTest, SettingTheViewModeSwitchesOnlyToAnotherMode)
{
    Open();
    Record();
    DUIViewController *view = document->viewController();
    ASSERT_NE(nullptr, view);
    struct Case {
        int current;
        const char *code;
        const char *action;  // "" when nothing is sent
    } cases[] = {
        {1, "ViSw", ""},
        {1, "ViHd", ""},
        {2, "ViHd", ""},
        {1, "ViFs", "toggleViewModeFullScreen:"},
        {1, "ViSe", "toggleViewModeSeamwork:"},
        {2, "ViFs", ""},
        {2, "ViSw", "switchToSingleWindowViewMode:"},
        {3, "PsOn", "switchToSingleWindowViewMode:"},
        {2, "\0\0\0\0", "switchToSingleWindowViewMode:"},
    };
    for (const Case &c : cases) {
        NSAutoreleasePool pass;
        view->setViewMode(c.current);
        recorder->sent.clear();
        uint32 code = AE_FOUR_CHAR(c.code[0], c.code[1], c.code[2], c.code[3]);
        S::setScriptingViewMode(document, NSNumber::numberWithInt((int)code));
        std::string sent = recorder->sent.empty() ? "" : recorder->sent[0].action;
        EXPECT_EQ(c.action, sent) << c.current << " " << CodeText(code);
        EXPECT_LE(recorder->sent.size(), 1u);
    }
    view->setViewMode(3);
    EXPECT_EQ("ViSe", CodeText(S::scriptingViewMode(document)->intValue()));
    document->setViewController(nullptr);
    EXPECT_EQ("ViHd", CodeText(S::scriptingViewMode(document)->intValue()));
}

// The road of a scripted resume: the VM process stand-in powers a powered-off VM on and
// resumes a suspended one; the properties follow.
TEST_F(DuiDocumentScriptingVMTest, ResumePowersOnAPoweredOffVMAndResumesASuspendedOne)
{
    Open();
    ASSERT_TRUE(vm->hardwareVersionManager()->isAtCurrentHardwareVersion());
    SuiteEvents suite;
    EXPECT_EQ("PsOf", CodeText(suite.Get("vm1", DUIScriptingPropertyPowerState).Code()));
    EXPECT_EQ(0, suite.Command(DUIScriptingResume, "vm1").error);
    ASSERT_TRUE(Reaches(1));
    EXPECT_EQ("PsOn", CodeText(suite.Get("vm1", DUIScriptingPropertyPowerState).Code()));
    EXPECT_EQ(0u, LoggedStarting(bundle, "resumed: "));

    vm->setPowerState(3, false);
    ASSERT_TRUE(Wait([&] { return ProcessGone(bundle); }));
    ASSERT_TRUE(Reaches(3));
    EXPECT_EQ("PsSu", CodeText(suite.Get("vm1", DUIScriptingPropertyPowerState).Code()));
    EXPECT_EQ(0, suite.Command(DUIScriptingResume, "vm1").error);
    ASSERT_TRUE(Reaches(1));
    EXPECT_EQ(1u, LoggedStarting(bundle, "resumed: ")) << "the suspend's state file was not used";
    LeaveNothingRunning();
}

TEST_F(DuiDocumentScriptingVMTest, NotesAreWrittenToTheVMAndReadBack)
{
    Open();
    SuiteEvents suite;
    AppleEvent event = suite.Make(DUIScriptingSet, "vm1");
    SuiteEvents::PutCode(&event, DUIScriptingKeyProperty, typeType, DUIScriptingPropertyNotes);
    AEPutParamPtr(&event, DUIScriptingKeyData, typeUTF8Text, "for server.example", 18);
    EXPECT_EQ(0, suite.Send(&event).error);
    ASSERT_TRUE(Wait([&] {
        NSString *notes = vm->notes();
        return notes != nullptr && notes->UTF8String() == "for server.example";
    }));
    SuiteEvents::Reply notes = suite.Get("vm1", DUIScriptingPropertyNotes);
    EXPECT_EQ(typeUTF8Text, notes.type);
    EXPECT_EQ("for server.example", notes.value);

    // Pausing needs the VM's automation connection, which the fixture's VM lacks.
    EXPECT_EQ(std::string(1, '\0'), suite.Get("vm1", DUIScriptingPropertyPaused).value);
}

TEST_F(DuiDocumentScriptingVMTest, AVMThatIsGoneReadsPoweredOffAndToolsUnknown)
{
    Open();
    delete vm->adaptedVM();
    ASSERT_EQ(nullptr, vm->adaptedVM());
    SuiteEvents suite;
    EXPECT_EQ("PsOf", CodeText(suite.Get("vm1", DUIScriptingPropertyPowerState).Code()));
    EXPECT_EQ("TRuk", CodeText(suite.Get("vm1", DUIScriptingPropertyToolsRunningStatus).Code()));
    EXPECT_EQ("TVuk", CodeText(suite.Get("vm1", DUIScriptingPropertyToolsVersionStatus).Code()));
}

}  // namespace
