// Scripts drive VM documents: commands that perform the same actions as the menus (so they
// follow the same rules, confirmations and forwarding) and properties read from and written
// to the document's VM. Scripts reach them through Apple events of the application's own
// suite, which names the document by its display name.
#pragma once

#include "appleEvents.h"
#include "foundationValues.h"

class DUIDocument;

constexpr uint32 DUIFourCharCode(const char (&code)[5])
{
    return AE_FOUR_CHAR(code[0], code[1], code[2], code[3]);
}

// Enumeration values scripts see.
enum : uint32 {
    DUIScriptingPowerOn = DUIFourCharCode("PsOn"),
    DUIScriptingPowerSuspended = DUIFourCharCode("PsSu"),
    DUIScriptingPowerOff = DUIFourCharCode("PsOf"),
    DUIScriptingViewSingleWindow = DUIFourCharCode("ViSw"),
    DUIScriptingViewFullScreen = DUIFourCharCode("ViFs"),
    DUIScriptingViewSeamwork = DUIFourCharCode("ViSe"),
    DUIScriptingViewHidden = DUIFourCharCode("ViHd"),
    DUIScriptingToolsRunning = DUIFourCharCode("TRon"),
    DUIScriptingToolsNotRunning = DUIFourCharCode("TRof"),
    DUIScriptingToolsScriptExecuting = DUIFourCharCode("TRse"),
    DUIScriptingToolsRunningUnknown = DUIFourCharCode("TRuk"),
    DUIScriptingToolsCurrent = DUIFourCharCode("TVin"),
    DUIScriptingToolsUnmanaged = DUIFourCharCode("TVum"),
    DUIScriptingToolsNotAvailable = DUIFourCharCode("TVna"),
    DUIScriptingToolsNotInstalled = DUIFourCharCode("TVni"),
    DUIScriptingToolsOutOfDate = DUIFourCharCode("TVou"),
    DUIScriptingToolsVersionUnknown = DUIFourCharCode("TVuk"),
};

// The codes of a power state, a view mode and the two tools statuses (0 for a value that
// has none), and the view mode a view-mode code asks for.
uint32 DUIScriptingPowerStateCode(int powerState);
uint32 DUIScriptingViewModeCode(int viewMode);
uint32 DUIScriptingToolsRunningStatusCode(int status);
uint32 DUIScriptingToolsVersionStatusCode(int status);
int DUIViewModeForScriptingCode(uint32 code);

// A script's command as its handler sees it: its arguments by name.
class NSScriptCommand : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the arguments (nil reads as none).
    NSScriptCommand *initWithArguments(NSDictionary *arguments);
    NSDictionary *evaluatedArguments() const { return arguments_.get(); }

protected:
    ~NSScriptCommand() override;

private:
    NSHolder<NSDictionary> arguments_;
};

// The scripting handlers and properties of a document. A document without a VM ignores the
// commands and setters and reads as a VM that is gone: powered off, tools unknown.
class DUIDocumentScripting {
public:
    // The power commands; the argument "force" asks for the other power type than the one
    // the VM is configured with.
    static void handleResumeScriptCommand(DUIDocument *document, NSScriptCommand *command);
    static void handleSuspendScriptCommand(DUIDocument *document, NSScriptCommand *command);
    static void handlePowerOffScriptCommand(DUIDocument *document, NSScriptCommand *command);
    static void handleRestartScriptCommand(DUIDocument *document, NSScriptCommand *command);
    static void handlePauseScriptCommand(DUIDocument *document, NSScriptCommand *command);
    static void handleUnpauseScriptCommand(DUIDocument *document, NSScriptCommand *command);

    static bool scriptingIsPaused(DUIDocument *document);
    static NSString *scriptingGuestOSName(DUIDocument *document);
    static NSString *scriptingNotes(DUIDocument *document);
    static void setScriptingNotes(DUIDocument *document, NSString *notes);
    static NSNumber *scriptingPowerState(DUIDocument *document);
    static NSNumber *scriptingViewMode(DUIDocument *document);
    static void setScriptingViewMode(DUIDocument *document, NSNumber *code);
    static NSNumber *scriptingToolsRunningStatus(DUIDocument *document);
    static NSNumber *scriptingToolsVersionStatus(DUIDocument *document);
};

// The suite's events: class DUIScriptingEventClass, the document's display name as the
// direct object ('utf8' or 'TEXT'). Commands take "force" as a boolean 'forc'; the get and
// set events name the property as a 'type' in 'prop', and set takes the value in 'data'.
// The reply holds a read value as its direct object, or the error number and text.
enum : uint32 {
    DUIScriptingEventClass = DUIFourCharCode("OHvm"),
    DUIScriptingResume = DUIFourCharCode("rsum"),
    DUIScriptingSuspend = DUIFourCharCode("susp"),
    DUIScriptingPowerOffCommand = DUIFourCharCode("poff"),
    DUIScriptingRestart = DUIFourCharCode("rest"),
    DUIScriptingPause = DUIFourCharCode("paus"),
    DUIScriptingUnpause = DUIFourCharCode("unps"),
    DUIScriptingGet = DUIFourCharCode("getd"),
    DUIScriptingSet = DUIFourCharCode("setd"),
    DUIScriptingKeyForce = DUIFourCharCode("forc"),
    DUIScriptingKeyProperty = DUIFourCharCode("prop"),
    DUIScriptingKeyData = DUIFourCharCode("data"),
    // Properties: paused ('bool'), guest OS name and notes ('utf8', notes settable), and the
    // codes above ('enum', the view mode settable).
    DUIScriptingPropertyPaused = DUIFourCharCode("pPau"),
    DUIScriptingPropertyGuestOSName = DUIFourCharCode("pGos"),
    DUIScriptingPropertyNotes = DUIFourCharCode("pNot"),
    DUIScriptingPropertyPowerState = DUIFourCharCode("pPwr"),
    DUIScriptingPropertyViewMode = DUIFourCharCode("pVmd"),
    DUIScriptingPropertyToolsRunningStatus = DUIFourCharCode("pTRs"),
    DUIScriptingPropertyToolsVersionStatus = DUIFourCharCode("pTVs"),
};

// Installs (and removes) the suite's handler for every event of its class. Only events of
// this user's processes reach the documents.
void DUIDocumentScriptingInstallSuite();
void DUIDocumentScriptingRemoveSuite();
// The suite's handler; its error also goes into the reply.
OSErr DUIDocumentScriptingHandleEvent(const AppleEvent *event, AppleEvent *reply, SRefCon refcon);
