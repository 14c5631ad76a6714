/*
 * Lets scripts control and read VM documents, in two layers. The lower one, DUIDocumentScripting,
 * turns the VM's states into four-character codes and back, and acts through the document's
 * actions or directly on the VM. The upper one receives Apple events. HandleSuiteEvent checks the
 * sender, the event and the document's name in that order, then runs a command or reads or sets a
 * property. The first step that fails fills a SuiteError and stops the rest, and
 * DUIDocumentScriptingHandleEvent copies that error into the reply.
 */
#include "duiDocumentScripting.h"

#include <string>

#include "duiDocument.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "duiViewController.h"

namespace {

const char kForceArgument[] = "force";

// What a document without a VM (or whose VM is gone) reads as.
const int kPowerOff = 2;
// This and the next are positions in the code tables further down: 3 and 5 pick the last entry of
// each, the unknown status.
const int kToolsRunningUnknown = 3;
const int kToolsVersionUnknown = 5;

DUIVM *VMOf(DUIDocument *document)
{
    return document != nullptr ? document->vm() : nullptr;
}

// A missing command, missing arguments, a missing value or one that is no number all mean not
// forced.
bool ForceOf(NSScriptCommand *command)
{
    NSDictionary *arguments = command != nullptr ? command->evaluatedArguments() : nullptr;
    id force = arguments != nullptr ? arguments->objectForKey(kForceArgument) : nullptr;
    return force != nullptr && force->isKindOfClass(NSNumber::Class()) &&
           static_cast<NSNumber *>(force)->boolValue();
}

// The number is the state asked for, from which the action is chosen. Without a VM, or without an
// action for that state, nothing happens and the caller is not told.
void PerformPowerCommand(DUIDocument *document, NSScriptCommand *command, int powerState)
{
    if (VMOf(document) == nullptr) {
        return;
    }
    if (DUIAction *action = DUIPowerActionForState(powerState, ForceOf(command))) {
        action->performOnTarget(document);
    }
}

// A view controller's mode; a document without one shows no VM.
int CurrentViewMode(DUIDocument *document)
{
    // The document must not be null here; both callers have made sure of it.
    DUIViewController *view = document->viewController();
    return view != nullptr ? view->viewMode() : DUIViewModeNone;
}

// Widening through 64 bits keeps a code with its top bit set positive, and readers take it back
// with longLongValue.
NSNumber *CodeNumber(uint32 code)
{
    return NSNumber::numberWithLongLong((int64)code);
}

}  // namespace

uint32 DUIScriptingPowerStateCode(int powerState)
{
    switch (powerState) {
        case 1:
            return DUIScriptingPowerOn;
        case 3:
            return DUIScriptingPowerSuspended;
        // States 0, 4, 5 and 6 read as off to a script, just like 2. Anything outside 0 to 6 gives
        // 0, which is not one of the codes.
        case 0:
        case 2:
        case 4:
        case 5:
        case 6:
            return DUIScriptingPowerOff;
        default:
            return 0;
    }
}

uint32 DUIScriptingViewModeCode(int viewMode)
{
    switch (viewMode) {
        case DUIViewModeFullScreen:
            return DUIScriptingViewFullScreen;
        case DUIViewModeSeamwork:
            return DUIScriptingViewSeamwork;
        case DUIViewModeNone:
            return DUIScriptingViewHidden;
        // Any mode not named above reads as a single window.
        default:
            return DUIScriptingViewSingleWindow;
    }
}

// The status is the position in the table, so the order of the entries must follow the VM's
// numbering. Status 1 gives not running; 4 or -1 is out of range and gives 0.
uint32 DUIScriptingToolsRunningStatusCode(int status)
{
    static const uint32 codes[] = {DUIScriptingToolsRunning, DUIScriptingToolsNotRunning,
                                   DUIScriptingToolsScriptExecuting,
                                   DUIScriptingToolsRunningUnknown};
    return status >= 0 && status < (int)(sizeof codes / sizeof codes[0]) ? codes[status] : 0;
}

uint32 DUIScriptingToolsVersionStatusCode(int status)
{
    // Ordered by the VM's numbering like the table above: status 4 gives out of date, and 6 is
    // past the end and gives 0.
    static const uint32 codes[] = {DUIScriptingToolsCurrent,      DUIScriptingToolsUnmanaged,
                                   DUIScriptingToolsNotAvailable, DUIScriptingToolsNotInstalled,
                                   DUIScriptingToolsOutOfDate,    DUIScriptingToolsVersionUnknown};
    return status >= 0 && status < (int)(sizeof codes / sizeof codes[0]) ? codes[status] : 0;
}

// Goes the other way from DUIScriptingViewModeCode. A code it does not know is not refused but
// means a single window, so setting the view mode to such a code asks for that mode.
int DUIViewModeForScriptingCode(uint32 code)
{
    switch (code) {
        case DUIScriptingViewHidden:
            return DUIViewModeNone;
        case DUIScriptingViewSeamwork:
            return DUIViewModeSeamwork;
        case DUIScriptingViewFullScreen:
            return DUIViewModeFullScreen;
        default:
            return DUIViewModeSingleWindow;
    }
}

const NSClassInfo &NSScriptCommand::Class()
{
    static const NSClassInfo info("NSScriptCommand", &NSObject::Class());
    return info;
}

NSScriptCommand *NSScriptCommand::initWithArguments(NSDictionary *arguments)
{
    arguments_.reset(arguments);
    return this;
}

NSScriptCommand::~NSScriptCommand() {}

void DUIDocumentScripting::handleResumeScriptCommand(DUIDocument *document,
                                                     NSScriptCommand *command)
{
    // Power-on: the action controller resumes a suspended VM.
    PerformPowerCommand(document, command, 1);
}

void DUIDocumentScripting::handleSuspendScriptCommand(DUIDocument *document,
                                                      NSScriptCommand *command)
{
    PerformPowerCommand(document, command, 3);
}

void DUIDocumentScripting::handlePowerOffScriptCommand(DUIDocument *document,
                                                       NSScriptCommand *command)
{
    PerformPowerCommand(document, command, 2);
}

void DUIDocumentScripting::handleRestartScriptCommand(DUIDocument *document,
                                                      NSScriptCommand *command)
{
    // As a request, 5 selects the restart action, although a VM found in state 5 is reported to
    // scripts as off.
    PerformPowerCommand(document, command, 5);
}

// Pausing goes straight to the VM and not through an action, so the command and its "force"
// argument play no part.
void DUIDocumentScripting::handlePauseScriptCommand(DUIDocument *document, NSScriptCommand *)
{
    if (DUIVM *vm = VMOf(document)) {
        vm->setPaused(true);
    }
}

void DUIDocumentScripting::handleUnpauseScriptCommand(DUIDocument *document, NSScriptCommand *)
{
    if (DUIVM *vm = VMOf(document)) {
        vm->setPaused(false);
    }
}

bool DUIDocumentScripting::scriptingIsPaused(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return vm != nullptr && vm->isPaused();
}

NSString *DUIDocumentScripting::scriptingGuestOSName(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    // Null without a VM; the reply then carries an empty text.
    return vm != nullptr ? vm->guestOSName() : nullptr;
}

NSString *DUIDocumentScripting::scriptingNotes(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return vm != nullptr ? vm->notes() : nullptr;
}

void DUIDocumentScripting::setScriptingNotes(DUIDocument *document, NSString *notes)
{
    if (DUIVM *vm = VMOf(document)) {
        vm->setNotes(notes);
    }
}

NSNumber *DUIDocumentScripting::scriptingPowerState(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return CodeNumber(DUIScriptingPowerStateCode(vm != nullptr ? vm->powerState() : kPowerOff));
}

NSNumber *DUIDocumentScripting::scriptingViewMode(DUIDocument *document)
{
    return CodeNumber(DUIScriptingViewModeCode(document != nullptr ? CurrentViewMode(document)
                                                                   : DUIViewModeNone));
}

void DUIDocumentScripting::setScriptingViewMode(DUIDocument *document, NSNumber *code)
{
    if (VMOf(document) == nullptr || code == nullptr) {
        return;
    }
    // The code was stored as a signed int, and the cast back to unsigned restores the same 32
    // bits.
    int mode = DUIViewModeForScriptingCode((uint32)code->intValue());
    // Asking for the mode already shown must not perform the action again.
    if (mode == CurrentViewMode(document)) {
        return;
    }
    if (DUIAction *action = DUIViewModeActionForMode(mode)) {
        action->performOnTarget(document);
    }
}

NSNumber *DUIDocumentScripting::scriptingToolsRunningStatus(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return CodeNumber(DUIScriptingToolsRunningStatusCode(vm != nullptr ? vm->toolsRunningStatus()
                                                                       : kToolsRunningUnknown));
}

NSNumber *DUIDocumentScripting::scriptingToolsVersionStatus(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return CodeNumber(DUIScriptingToolsVersionStatusCode(vm != nullptr ? vm->toolsVersionStatus()
                                                                       : kToolsVersionUnknown));
}

// The suite.

namespace {

// Filled in by the function that returns false; after true its content means nothing.
struct SuiteError {
    OSErr number;
    std::string text;
};

bool ReadText(const AppleEvent *event, AEKeyword key, std::string *out, SuiteError *error)
{
    DescType type;
    Size size;
    // Asks for type and size before any data is copied, so the string can be given its length
    // first.
    if (AESizeOfParam(event, key, &type, &size) != noErr) {
        *error = {errAEDescNotFound, "a parameter is missing"};
        return false;
    }
    // Numbers and other types are refused here, though the Apple Event Manager might have turned
    // them into text.
    if (type != typeUTF8Text && type != typeChar) {
        *error = {errAEWrongDataType, "a parameter is not text"};
        return false;
    }
    out->assign((size_t)size, '\0');
    // An empty parameter is valid and gives an empty string without a read.
    if (size > 0 &&
        AEGetParamPtr(event, key, typeUTF8Text, NULL, &(*out)[0], size, NULL) != noErr) {
        *error = {errAECorruptData, "a parameter cannot be read"};
        return false;
    }
    return true;
}

// A 'type' or 'enum' parameter of four bytes.
bool ReadCode(const AppleEvent *event, AEKeyword key, uint32 *out, SuiteError *error)
{
    DescType type;
    Size size;
    if (AESizeOfParam(event, key, &type, &size) != noErr) {
        *error = {errAEDescNotFound, "a parameter is missing"};
        return false;
    }
    // The wildcard type copies the bytes with no conversion, which is why type and size are
    // checked first: a value of 2 or 8 bytes is refused, and only 4 bytes are ever copied into the
    // code.
    if ((type != typeType && type != typeEnumerated) || size != sizeof *out ||
        AEGetParamPtr(event, key, typeWildCard, NULL, out, sizeof *out, NULL) != noErr) {
        *error = {errAEWrongDataType, "a parameter is not a four-character code"};
        return false;
    }
    return true;
}

// "force" is NO when absent; a value that is no boolean is refused.
bool ReadForce(const AppleEvent *event, bool *force, SuiteError *error)
{
    DescType type;
    // A failed size lookup is taken to mean that the parameter was left out.
    if (AESizeOfParam(event, DUIScriptingKeyForce, &type, NULL) != noErr) {
        *force = false;
        return true;
    }
    char value = 0;
    Size size = 0;
    // Asking for a boolean lets the Apple Event Manager convert other types that it can; the next
    // test accepts only a single byte of 0 or 1.
    OSStatus status =
        AEGetParamPtr(event, DUIScriptingKeyForce, typeBoolean, NULL, &value, sizeof value, &size);
    if (status != noErr || size != 1 || (value != 0 && value != 1)) {
        *error = {errAECoercionFail, "\"force\" is not a boolean"};
        return false;
    }
    *force = value == 1;
    return true;
}

DUIDocument *DocumentNamed(const std::string &name)
{
    for (NSDocument *document : DUIDocumentController::sharedDocumentController()->documents()) {
        // Other kinds of document are passed over. If two VM documents share a display name, the
        // first in the controller's list is used.
        if (document->isKindOfClass(DUIDocument::Class()) && document->displayName() == name) {
            return static_cast<DUIDocument *>(document);
        }
    }
    return nullptr;
}

OSStatus PutCode(AppleEvent *reply, uint32 code)
{
    return AEPutParamPtr(reply, keyDirectObject, typeEnumerated, &code, sizeof code);
}

OSStatus PutText(AppleEvent *reply, NSString *text)
{
    const std::string empty;
    // A null text is sent as an empty one, so a script reads "" for a document without a VM.
    const std::string &bytes = text != nullptr ? text->UTF8String() : empty;
    return AEPutParamPtr(reply, keyDirectObject, typeUTF8Text, bytes.data(), (Size)bytes.size());
}

// Used to tell a property that exists but cannot be set from one that does not exist.
bool KnownProperty(uint32 property)
{
    switch (property) {
        case DUIScriptingPropertyPaused:
        case DUIScriptingPropertyGuestOSName:
        case DUIScriptingPropertyNotes:
        case DUIScriptingPropertyPowerState:
        case DUIScriptingPropertyViewMode:
        case DUIScriptingPropertyToolsRunningStatus:
        case DUIScriptingPropertyToolsVersionStatus:
            return true;
        default:
            return false;
    }
}

// Each value goes into the reply's direct object. A document whose VM is gone still answers, with
// the defaults of the lower layer: not paused, empty texts, power off and unknown tools.
bool GetProperty(DUIDocument *document, uint32 property, AppleEvent *reply, SuiteError *error)
{
    using S = DUIDocumentScripting;
    switch (property) {
        case DUIScriptingPropertyPaused: {
            char paused = S::scriptingIsPaused(document) ? 1 : 0;
            AEPutParamPtr(reply, keyDirectObject, typeBoolean, &paused, 1);
            return true;
        }
        case DUIScriptingPropertyGuestOSName:
            PutText(reply, S::scriptingGuestOSName(document));
            return true;
        case DUIScriptingPropertyNotes:
            PutText(reply, S::scriptingNotes(document));
            return true;
        case DUIScriptingPropertyPowerState:
            PutCode(reply, (uint32)S::scriptingPowerState(document)->longLongValue());
            return true;
        case DUIScriptingPropertyViewMode:
            PutCode(reply, (uint32)S::scriptingViewMode(document)->longLongValue());
            return true;
        case DUIScriptingPropertyToolsRunningStatus:
            PutCode(reply, (uint32)S::scriptingToolsRunningStatus(document)->longLongValue());
            return true;
        case DUIScriptingPropertyToolsVersionStatus:
            PutCode(reply, (uint32)S::scriptingToolsVersionStatus(document)->longLongValue());
            return true;
        default:
            *error = {errAENoSuchObject, "no such property"};
            return false;
    }
}

// Only the notes and the view mode can be set. Of the rest, a readable property such as the power
// state gives errAENotModifiable, and an unknown one gives errAENoSuchObject.
bool SetProperty(DUIDocument *document, uint32 property, const AppleEvent *event, SuiteError *error)
{
    if (property == DUIScriptingPropertyNotes) {
        std::string text;
        if (!ReadText(event, DUIScriptingKeyData, &text, error)) {
            return false;
        }
        NSString *notes = NSString::stringWithUTF8String(text.c_str());
        // The string is built up to the first zero byte, so notes with one inside would be cut
        // short: "ab", a zero byte and "cd" would be stored as "ab". They are refused instead.
        if (notes == nullptr || text.find('\0') != std::string::npos) {
            *error = {errAEWrongDataType, "the notes are not UTF-8 text"};
            return false;
        }
        DUIDocumentScripting::setScriptingNotes(document, notes);
        return true;
    }
    if (property == DUIScriptingPropertyViewMode) {
        uint32 code;
        if (!ReadCode(event, DUIScriptingKeyData, &code, error)) {
            return false;
        }
        DUIDocumentScripting::setScriptingViewMode(document, NSNumber::numberWithInt((int)code));
        return true;
    }
    *error = KnownProperty(property) ? SuiteError{errAENotModifiable, "the property cannot be set"}
                                     : SuiteError{errAENoSuchObject, "no such property"};
    return false;
}

// These IDs must match the table in RunCommand. One listed here but not there would be reported as
// done without anything having run.
bool IsCommand(AEEventID eventID)
{
    switch (eventID) {
        case DUIScriptingResume:
        case DUIScriptingSuspend:
        case DUIScriptingPowerOffCommand:
        case DUIScriptingRestart:
        case DUIScriptingPause:
        case DUIScriptingUnpause:
            return true;
        default:
            return false;
    }
}

bool RunCommand(DUIDocument *document, AEEventID eventID, const AppleEvent *event,
                SuiteError *error)
{
    bool force = false;
    // Read before the command is chosen, so a malformed "force" also stops pause and unpause,
    // which do not use it.
    if (!ReadForce(event, &force, error)) {
        return false;
    }
    NSMutableDictionary *arguments = NSMutableDictionary::dictionary();
    arguments->setObject(NSNumber::numberWithBool(force), kForceArgument);
    // Adopt takes over the reference that new created, so the command is released on return and
    // the handlers only borrow it.
    const auto command =
        NSHolder<NSScriptCommand>::Adopt((new NSScriptCommand)->initWithArguments(arguments));
    using S = DUIDocumentScripting;
    static const std::pair<AEEventID, void (*)(DUIDocument *, NSScriptCommand *)> handlers[] = {
        {DUIScriptingResume, &S::handleResumeScriptCommand},
        {DUIScriptingSuspend, &S::handleSuspendScriptCommand},
        {DUIScriptingPowerOffCommand, &S::handlePowerOffScriptCommand},
        {DUIScriptingRestart, &S::handleRestartScriptCommand},
        {DUIScriptingPause, &S::handlePauseScriptCommand},
        {DUIScriptingUnpause, &S::handleUnpauseScriptCommand},
    };
    for (const auto &handler : handlers) {
        // The IDs are distinct, as the switch in IsCommand would not compile otherwise, so at most
        // one handler runs.
        if (handler.first == eventID) {
            handler.second(document, command.get());
        }
    }
    // Success means the event was well formed and passed on. The handlers return nothing, so a VM
    // that did not change state is not reported.
    return true;
}

bool HandleSuiteEvent(const AppleEvent *event, AppleEvent *reply, SuiteError *error)
{
    // Comes before anything in the event is read, so a process of another user gets the same error
    // whether or not a document of that name is open.
    if (!AppleEvents_CurrentSenderIsThisUser()) {
        *error = {errAEPrivilegeError, "only this user's processes can script the documents"};
        return false;
    }
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    // The handler is installed for every event ID of the class, so IDs that the suite does not
    // know reach this point and are turned away here.
    if (AppleEvents_GetEventClassAndID(event, &eventClass, &eventID) != noErr ||
        eventClass != DUIScriptingEventClass ||
        (!IsCommand(eventID) && eventID != DUIScriptingGet && eventID != DUIScriptingSet)) {
        *error = {errAEEventNotHandled, "unknown command"};
        return false;
    }
    std::string name;
    if (!ReadText(event, keyDirectObject, &name, error)) {
        return false;
    }
    DUIDocument *document = DocumentNamed(name);
    if (document == nullptr) {
        *error = {errAENoSuchObject, "no open virtual machine has that name"};
        return false;
    }
    // Commands carry no property parameter, so they branch off before it is read.
    if (IsCommand(eventID)) {
        return RunCommand(document, eventID, event, error);
    }
    uint32 property;
    if (!ReadCode(event, DUIScriptingKeyProperty, &property, error)) {
        return false;
    }
    return eventID == DUIScriptingGet ? GetProperty(document, property, reply, error)
                                      : SetProperty(document, property, event, error);
}

}  // namespace

OSErr DUIDocumentScriptingHandleEvent(const AppleEvent *event, AppleEvent *reply, SRefCon)
{
    // Objects autoreleased while the event is handled are freed on return; the error text is a
    // std::string and does not depend on the pool.
    NSAutoreleasePool pool;
    SuiteError error = {noErr, ""};
    if (HandleSuiteEvent(event, reply, &error)) {
        return noErr;
    }
    // An OSErr has 16 bits while typeSInt32 needs four bytes, so the number is widened before its
    // address is passed.
    int32 number = error.number;
    AEPutParamPtr(reply, keyErrorNumber, typeSInt32, &number, sizeof number);
    AEPutParamPtr(reply, keyErrorString, typeUTF8Text, error.text.data(), (Size)error.text.size());
    // The script finds the error in the reply, and the Apple Event Manager gets the same number as
    // the handler's result.
    return error.number;
}

void DUIDocumentScriptingInstallSuite()
{
    // The wildcard sends all IDs of the class to one handler; false puts it in the application's
    // own table, not the system's.
    AEInstallEventHandler(DUIScriptingEventClass, typeWildCard, DUIDocumentScriptingHandleEvent,
                          nullptr, false);
}

void DUIDocumentScriptingRemoveSuite()
{
    // Class, ID, handler and table must be the same as at installation for the entry to be found.
    AERemoveEventHandler(DUIScriptingEventClass, typeWildCard, DUIDocumentScriptingHandleEvent,
                         false);
}
