/*
 * Puts the VM-wide options of an opened cui::VMEditable behind getters and setters that can be
 * called directly or by selector through the class table. A getter reads the editable afresh and
 * answers false or 0 when there is none. A setter, the password's excepted, first compares with
 * its getter and goes through Edit only when the value differs. Range and type checks sit apart in
 * the validate methods, so a caller runs those before a setter. Change signals of the editable are
 * turned into key notifications once editableDidOpen has run.
 */
#include "duiVMEditableProxy.h"

#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "vmErrorAlert.h"

namespace {

// The lower bound does double duty: validateVncPort also substitutes it for a nil port. The upper
// bound is the largest 16-bit port number.
const int kMinVncPort = 1024;
const int kMaxVncPort = 65535;
const size_t kMaxVncPasswordLength = 8;

// The result keeps the order of the ids, which matters because callers list the texts in the order
// of the numeric values they stand for.
NSArray *Localized(std::initializer_list<const char *> ids)
{
    NSMutableArray *texts = NSMutableArray::array();
    for (const char *id : ids) {
        texts->addObject(DUILocalizedString(id));
    }
    return texts;
}

// Characters, not bytes: a password is counted as the user typed it.
size_t CharacterCount(const std::string &utf8)
{
    size_t count = 0;
    for (unsigned char c : utf8) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character
        // counts once, at its lead byte. For "é", bytes C3 A9, C3 masks to C0 and counts, A9 masks
        // to 80 and does not: one character.
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

NSArgument IntArg(int value)
{
    return NSArgument::Object(NSNumber::numberWithInt(value));
}

// The setters' one argument: a number, nil for 0. Anything else is refused as the runtime
// refuses an argument of the wrong class.
int IntOf(NSInvocation &inv)
{
    // A call without arguments is treated like one with nil, so both give 0, which the switch
    // setters read as off.
    id value = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    if (value == nullptr) {
        return 0;
    }
    // This check is what makes the static_cast below valid; a string such as "5900" throws here,
    // so text has to be converted to a number beforehand, as validateVncPort does.
    if (!value->isKindOfClass(NSNumber::Class())) {
        throw NSException(NSInvalidArgumentException,
                          std::string("-[DUIVMEditableProxy ") + sel_getName(inv.selector()) +
                              "]: the argument is a " + value->classInfo().name() +
                              ", not a number");
    }
    return static_cast<NSNumber *>(value)->intValue();
}

// The cast is unchecked: the handlers in the class table rely on being invoked only for instances
// of this class.
DUIVMEditableProxy *Self(id self)
{
    return static_cast<DUIVMEditableProxy *>(self);
}

}  // namespace

const NSClassInfo &DUIVMEditableProxy::Class()
{
    // Built once, on the first call, and then shared. The parent's table is linked by address, and
    // every value crosses as an object, which is why getters wrap with IntArg and setters unwrap
    // with IntOf.
    static const NSClassInfo info(
        "DUIVMEditableProxy", &DUIVMTransactingProxy::Class(),
        {{"virtualBatteryEnabled", "@@:",
          [](id self, NSInvocation &) { return IntArg(Self(self)->virtualBatteryEnabled()); }},
         {"setVirtualBatteryEnabled:", "v@:@",
          [](id self, NSInvocation &inv) {
              // Any non-zero number switches the option on, so 2 has the same effect as 1.
              Self(self)->setVirtualBatteryEnabled(IntOf(inv) != 0);
              return NSArgument();
          }},
         {"executionMode",
          "@@:", [](id self, NSInvocation &) { return IntArg(Self(self)->executionMode()); }},
         {"setExecutionMode:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->setExecutionMode(IntOf(inv));
              return NSArgument();
          }},
         {"vncEnabled",
          "@@:", [](id self, NSInvocation &) { return IntArg(Self(self)->vncEnabled()); }},
         {"setVncEnabled:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->setVncEnabled(IntOf(inv) != 0);
              return NSArgument();
          }},
         {"vncPort", "@@:", [](id self, NSInvocation &) { return IntArg(Self(self)->vncPort()); }},
         {"setVncPort:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->setVncPort(IntOf(inv));
              return NSArgument();
          }},
         {"hasVncKey",
          "@@:", [](id self, NSInvocation &) { return IntArg(Self(self)->hasVncKey()); }},
         {"hardDiskHostBufferState", "@@:",
          [](id self, NSInvocation &) { return IntArg(Self(self)->hardDiskHostBufferState()); }},
         {"setHardDiskHostBufferState:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->setHardDiskHostBufferState(IntOf(inv));
              return NSArgument();
          }},
         {"hardDiskPageAlignmentState", "@@:",
          [](id self, NSInvocation &) { return IntArg(Self(self)->hardDiskPageAlignmentState()); }},
         {"setHardDiskPageAlignmentState:", "v@:@", [](id self, NSInvocation &inv) {
              Self(self)->setHardDiskPageAlignmentState(IntOf(inv));
              return NSArgument();
          }}});
    return info;
}

NSString *DUIVMEditableProxy::key()
{
    return NSString::stringWithUTF8String("editable");
}

NSString *DUIVMEditableProxy::name()
{
    return NSString::stringWithUTF8String("editable");
}

NSString *DUIVMEditableProxy::objectType()
{
    return NSString::stringWithUTF8String("editable");
}

// All setters write through here. The dirty mark is set before endAutocommit, so the closing
// bracket already sees the change; without an editable nothing is changed or marked, yet the
// brackets still pair up.
template <typename Change>
void DUIVMEditableProxy::Edit(Change change)
{
    startAutocommit();
    if (cui::VMEditable *opened = editable()) {
        change(opened);
        setIsDirty(true);
    }
    endAutocommit();
}

bool DUIVMEditableProxy::virtualBatteryEnabled()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr && opened->GetVirtualBatteryEnabled();
}

void DUIVMEditableProxy::setVirtualBatteryEnabled(bool on)
{
    // An equal value returns before Edit, so it neither marks the item dirty nor triggers a
    // commit.
    if (on != virtualBatteryEnabled()) {
        Edit([on](cui::VMEditable *e) { e->SetVirtualBatteryEnabled(on); });
    }
}

int DUIVMEditableProxy::executionMode()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? opened->GetExecutionMode() : 0;
}

// The mode is handed on without a range check. With no editable the getter gives 0, so setting 0
// stops here, while any other mode enters Edit and changes nothing.
void DUIVMEditableProxy::setExecutionMode(int mode)
{
    if (mode != executionMode()) {
        Edit([mode](cui::VMEditable *e) { e->SetExecutionMode(mode); });
    }
}

bool DUIVMEditableProxy::vncEnabled()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr && opened->GetVNCEnabled();
}

void DUIVMEditableProxy::setVncEnabled(bool on)
{
    if (on != vncEnabled()) {
        Edit([on](cui::VMEditable *e) { e->SetVNCEnabled(on); });
    }
}

int DUIVMEditableProxy::vncPort()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? (int)opened->GetVNCPort() : 0;
}

void DUIVMEditableProxy::setVncPort(int port)
{
    // No range is enforced here, and setNilValueForKey depends on that: it passes 0, which
    // validateVncPort would refuse.
    if (port != vncPort()) {
        Edit([port](cui::VMEditable *e) { e->SetVNCPort((uint32)port); });
    }
}

void DUIVMEditableProxy::setVncPassword(NSString *password)
{
    utf::string text = DUIUtfFromNSString(password);
    // There is no comparison with the old value, since this class can read back only whether a key
    // exists. Capturing text by reference holds because Edit runs the lambda before it returns.
    Edit([&text](cui::VMEditable *e) { e->SetVNCPassword(text); });
}

bool DUIVMEditableProxy::hasVncKey()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr && !opened->GetVNCKey().empty();
}

int DUIVMEditableProxy::hardDiskHostBufferState()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? opened->GetHardDiskHostBuffer() : 0;
}

void DUIVMEditableProxy::setHardDiskHostBufferState(int state)
{
    if (state != hardDiskHostBufferState()) {
        Edit([state](cui::VMEditable *e) { e->SetHardDiskHostBuffer(state); });
    }
}

int DUIVMEditableProxy::hardDiskPageAlignmentState()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? opened->GetHardDiskPageAlignment() : 0;
}

void DUIVMEditableProxy::setHardDiskPageAlignmentState(int state)
{
    if (state != hardDiskPageAlignmentState()) {
        Edit([state](cui::VMEditable *e) { e->SetHardDiskPageAlignment(state); });
    }
}

NSArray *DUIVMEditableProxy::executionModeStrings()
{
    // The position in this list is the mode's number: entry 0 is Automatic, entry 3 Intel VT-x.
    // Reordering the texts would mislabel the values of executionMode.
    return Localized({
        "@&!*@*@(msg.dui.vmEditable.executionMode.automatic)Automatic",
        "@&!*@*@(msg.dui.vmEditable.executionMode.autoReplay)Auto Replay",
        "@&!*@*@(msg.dui.vmEditable.executionMode.binaryTranslation)Binary Translation",
        "@&!*@*@(msg.dui.vmEditable.executionMode.intelVTx)Intel VT-x",
        "@&!*@*@(msg.dui.vmEditable.executionMode.intelVTxWithEPT)Intel VT-x with EPT",
        "@&!*@*@(msg.dui.vmEditable.executionMode.custom)Custom",
    });
}

NSArray *DUIVMEditableProxy::executionModeUnsupportedValues()
{
    NSMutableArray *values = NSMutableArray::array();
    // These are mode numbers in the same numbering as executionModeStrings: 1 is Auto Replay and 5
    // is Custom.
    values->addObject(NSNumber::numberWithInt(1));
    values->addObject(NSNumber::numberWithInt(5));
    return values;
}

NSArray *DUIVMEditableProxy::hardDiskHostBufferStateStrings()
{
    // Listed by state number, 0 to 2, as hardDiskHostBufferState returns it.
    return Localized({
        "@&!*@*@(msg.dui.vmEditable.hostDiskBuffer.automatic)Automatic",
        "@&!*@*@(msg.dui.vmEditable.hostDiskBuffer.enabled)Enabled",
        "@&!*@*@(msg.dui.vmEditable.hostDiskBuffer.disabled)Disabled",
    });
}

// The value is both input and output: on success it always holds an NSNumber, even if text came
// in, and on refusal it is left as it was.
bool DUIVMEditableProxy::validateVncPort(id *value, NSError **error)
{
    if (*value == nullptr) {
        *value = NSNumber::numberWithInt(kMinVncPort);
        return true;
    }
    // Stays -1 for an unsuitable class or text, which is below the range and so ends in the same
    // refusal as a bad number.
    int64 port = -1;
    if (auto *number = dynamic_cast<NSNumber *>(*value)) {
        port = number->longLongValue();
    } else if (auto *text = dynamic_cast<NSString *>(*value)) {
        const std::string digits = text->UTF8String();
        // The five-digit limit keeps stoll from overflowing and throwing. "05900" passes and gives
        // 5900; "005900", "+5900" and an empty text are refused.
        if (!digits.empty() && digits.size() <= 5 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            port = std::stoll(digits);
        }
    }
    // The range is tested on the 64-bit value, before narrowing to int, so a huge number cannot
    // wrap into a valid port.
    if (port >= kMinVncPort && port <= kMaxVncPort) {
        *value = NSNumber::numberWithInt(static_cast<int>(port));
        return true;
    }
    // The caller may pass null for the error and still gets the refusal through the return value.
    if (error != nullptr) {
        *error = VMErrorWithDescription(
            DUILocalizedFormat("@&!*@*@(msg.dui.vmEditableProxy.vncPortOutOfRangeTitle)The port "
                               "you entered is out of range."),
            DUILocalizedFormat("@&!*@*@(msg.dui.vmEditableProxy.vncPortOutOfRangeBody)The port "
                               "must be in the range 1024 to 65535."),
            DUIErrorDomain, 0);
    }
    return false;
}

bool DUIVMEditableProxy::validateVncPassword(id *value, NSError **error)
{
    // Turning away other classes here makes the static_cast below valid; nil passes on and is
    // accepted.
    if (*value != nullptr && dynamic_cast<NSString *>(*value) == nullptr) {
        return false;
    }
    auto *text = static_cast<NSString *>(*value);
    // Exactly eight characters are accepted: "pässword" passes although it takes nine bytes in
    // UTF-8.
    if (text == nullptr || CharacterCount(text->UTF8String()) <= kMaxVncPasswordLength) {
        return true;
    }
    if (error != nullptr) {
        *error = VMErrorWithDescription(
            DUILocalizedFormat("@&!*@*@(msg.dui.vmEditableProxy.vncPasswordTooLongTitle)The "
                               "password you entered is too long."),
            DUILocalizedFormat("@&!*@*@(msg.dui.vmEditableProxy.vncPasswordTooLongBody)The "
                               "password cannot be longer than 8 characters. Enter a shorter "
                               "value."),
            DUIErrorDomain, 0);
    }
    return false;
}

bool DUIVMEditableProxy::validateValueForKey(id *value, const std::string &key, NSError **error)
{
    if (key == "vncPort") {
        return validateVncPort(value, error);
    }
    if (key == "vncPassword") {
        return validateVncPassword(value, error);
    }
    return DUIVMTransactingProxy::validateValueForKey(value, key, error);
}

void DUIVMEditableProxy::setNilValueForKey(const std::string &key)
{
    // The direct route for nil stores 0, unlike validateVncPort, which turns nil into 1024.
    if (key == "vncPort") {
        setVncPort(0);
    }
}

bool DUIVMEditableProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    // Observers of a listed key are told by explicit notifications; answering true for it as well
    // would announce a change twice.
    for (const char *handNotified : dui::DUIVMEditableProxyKeys::list) {
        if (key == handNotified) {
            return false;
        }
    }
    return DUIVMTransactingProxy::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> DUIVMEditableProxy::propertyKeys()
{
    // Three of these, the battery and the two VNC keys, also have a change signal that
    // editableDidOpen connects.
    return {"virtualBatteryEnabled", "vncPort", "vncEnabled", "hardDiskHostBufferState",
            "hardDiskPageAlignmentState"};
}

void DUIVMEditableProxy::editableDidOpen(cui::VMEditable *editable)
{
    // The slots are tied to the tracker, so without one no signal is connected. The base class is
    // told of the opening in either case, after the connections are in place.
    if (mTracker != nullptr) {
        editable->virtualBatteryChanged.connect(
            DUIMakeKVOChangeSlot(this, *mTracker, "virtualBatteryEnabled"));
        editable->vncPortChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "vncPort"));
        editable->vncEnabledChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "vncEnabled"));
    }
    DUIVMTransactingProxy::editableDidOpen(editable);
}
