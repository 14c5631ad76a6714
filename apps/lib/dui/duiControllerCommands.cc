// The application-wide commands of DUIController, its audio-device watch, the incompatible
// virus-scanner warning and the model's host hooks (browser and scheduling).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "cfRunLoop.h"
#include "coreAudio.h"
#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "cuiScheduler.h"
#include "cuiSuppressible.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiUpdateWindowController.h"
#include "duiVMFolder.h"
#include "duiVMProgressController.h"
#include "locations.h"
#include "log.h"
#include "productState.h"
#include "utilMisc.h"
#include "vmLocalization.h"
#include "vmWebLinks.h"

namespace {

const char kHelpBookName[] = "Ombrix Halvar Help";
// Passed to cui::Suppressible in checkForMcAfee, so the state of the scanner warning hangs on this
// exact string. Changing it would detach the warning from whatever was recorded under the old key.
const char kScannerHintKey[] = "dui.mcafee.incompatible";
// A link number for VMWebLinkURL, from the same number space as the menu item tags that browseURL
// passes.
const int kScannerLearnMoreLink = 904;

struct HelpTopic {
    int tag;
    const char *anchor;
};

// Maps help menu item tags to anchors in the help book. Each tag must match its menu item and be
// unique, since the lookup stops at the first match. Keep 0 out of the table: TagOf returns it for
// senders without a tag, and they must fall through to the general help.
const HelpTopic kHelpTopics[] = {
    {1100, "System_Sharing_Shared_Folders"},
    {1101, "System_Sharing_Shared_Applications"},
    {1102, "System_Display"},
    {1103, "System_Battery"},
    {1104, "System_Keyboard_Mouse"},
    {1105, "System_Printers"},
    {1106, "System_SnapWarden"},
    {1107, "Devices_Network"},
    {1108, "Devices_Hard_Disks"},
    {1109, "Devices_CD_DVD"},
    {1110, "Devices_Sound"},
    {1111, "Devices_USB"},
    {1112, "Devices_Other"},
    {1113, "System_Processors_RAM"},
    {1114, "System_Applications_Menu"},
    {1115, "System_Applications_Default"},
    {1116, "System_Advanced_Startup"},
    {1117, "System_Advanced_Other"},
    {1200, "Migrate_PC_to_VM"},
};

// Accepts a nil sender as well as one of another class: the cast then yields null and the result
// is 0.
int TagOf(id sender)
{
    if (auto *item = dynamic_cast<NSValidatedUserInterfaceItem *>(sender)) {
        return item->tag();
    }
    return 0;
}

// Tests a path after translation by Location_HostPath, whose result is heap memory that is freed
// here. A null translation counts as "does not exist", and free accepts it.
bool HostPathExists(const char *macPath)
{
    char *path = Location_HostPath(macPath);
    struct stat st;
    bool exists = path != nullptr && stat(path, &st) == 0;
    free(path);
    return exists;
}

// Timer callback of DUIScheduleCallback; info is the heap slot made there. The timer does not
// repeat, so this runs once at most and is the place where the slot is freed. A slot disconnected
// through the returned connection is empty by now: it is skipped but still deleted.
void RunScheduledSlot(CFRunLoopTimerRef, void *info)
{
    auto *slot = static_cast<sigc::slot<void> *>(info);
    if (!slot->empty() && !slot->blocked()) {
        (*slot)();
    }
    delete slot;
}

}  // namespace

// Linear search; the result points to a static literal, so callers must not free it. Tag 1103
// gives "System_Battery", while an unlisted tag such as 1118 gives null.
const char *DUIHelpAnchorForTag(int tag)
{
    for (const HelpTopic &topic : kHelpTopics) {
        if (topic.tag == tag) {
            return topic.anchor;
        }
    }
    return nullptr;
}

void DUIController::browseURL(id sender)
{
    NSWorkspace::sharedWorkspace()->openURL(VMWebLinkURL(TagOf(sender)));
}

void DUIController::checkForUpdates(id sender)
{
    // Tells the window controller whether there was a sender: a menu item passes true, a call from
    // code with nil passes false.
    updateWindowController_->checkForUpdates(sender != nullptr);
}

void DUIController::enableAllHints(id)
{
    cui::GetPrefs()->EnableAllHints(dlgMgr()->adaptedDlgMgr());
}

bool DUIController::validateMenuItem(id item)
{
    auto *validated = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    if (validated != nullptr && validated->action() == sel_registerName("enableAllHints:")) {
        // The null test comes first because enableAllHints uses the preferences without checking
        // them. The item is also disabled when no hint is disabled, as there would be nothing to
        // restore.
        return cui::GetPrefs() != nullptr && cui::GetPrefs()->GetSomeHintsDisabled();
    }
    return true;
}

void DUIController::showHelpTopic(id sender)
{
    const char *anchor = DUIHelpAnchorForTag(TagOf(sender));
    if (anchor != nullptr) {
        NSHelpManager::sharedHelpManager()->openHelpAnchor(anchor, kHelpBookName);
    } else {
        // No anchor for this tag: send AppKit's own showHelp: action, which opens the help book as
        // a whole.
        NSApp->performSelector(sel_registerName("showHelp:"), sender);
    }
}

void DUIController::showProgressWindow(id sender)
{
    progressWindowController_->showWindow(sender);
}

// Probes from cheap to costly: two directory checks, then a child process that looks for the
// loaded kernel extension. The first hit wins. A probe that fails is logged and counts as not
// found.
bool DoCheckForMcAfee()
{
    const char *fn = "DoCheckForMcAfee";
    if (HostPathExists("/usr/local/vscanx")) {
        Log("%s: Found McAfee directory /usr/local/vscanx.\n", fn);
        return true;
    }
    if (HostPathExists("/usr/local/McAfee")) {
        Log("%s: Found McAfee directory /usr/local/McAfee.\n", fn);
        return true;
    }
    // With -l kextstat omits its header, so one line of output already means that the extension is
    // loaded. The redirection is added only for popen, which keeps it out of the log messages.
    const char *command = "/usr/sbin/kextstat -l -b com.mcafee.kext.Virex";
    FILE *pipe = popen((std::string(command) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        Log("%s: Couldn't check for McAfee (%s): %d\n", fn, command, errno);
        return false;
    }
    // Stays null if nothing is read, which the free below accepts.
    char *line = nullptr;
    size_t length = 0;
    StdIO_Status status = StdIO_ReadNextLine(pipe, &line, 0, &length);
    bool found = false;
    if (status == StdIO_Success) {
        Log("%s: Found McAfee kernel extension (%s).\n", fn, line);
        found = true;
    } else if (status == StdIO_Error) {
        Log("%s: Couldn't read output of %s: %d\n", fn, command, errno);
    }
    free(line);
    pclose(pipe);
    return found;
}

void DUIController::checkForMcAfee()
{
    cui::Suppressible hint(kScannerHintKey);
    if (!DoCheckForMcAfee() || hint.IsHintEnabled(false)) {
        return;
    }
    NSString *folder = nullptr;
    if (DUIClientHost *host = DUIGetLocalClientHost()) {
        folder = host->defaultVMPath();
    }
    if (folder == nullptr) {
        folder = NSString::stringWithUTF8String("");
    }
    // Takes the address of folder and may replace the string, so the display path is derived only
    // afterwards.
    DUIEnsureLocalizedVMDirectory(&folder);
    NSString *shown = VMLocalizedPath(folder);
    const auto alert = NSAdopt(new NSAlert);
    alert->setAlertStyle(2);
    alert->setShowsSuppressionButton(true);
    alert->setMessageText(
        DUILocalizedFormat("@&!*@*@(msg.dui.mcafee.incompatible.title)%s is not compatible with "
                           "the McAfee virus scanning software installed on your Mac.",
                           ProductState_GetName())
            ->UTF8String());
    alert->setInformativeText(
        DUILocalizedFormat("@&!*@*@(msg.dui.mcafee.incompatible.body)To prevent damage to your "
                           "virtual machines, add the folder \"%s\" to your virus scanner's "
                           "exclusion list.",
                           (shown != nullptr ? shown : folder)->UTF8String().c_str())
            ->UTF8String());
    alert->addButtonWithTitle(DUILocalizedFormat("@&!*@*@(button.ok)OK")->UTF8String());
    alert->addButtonWithTitle(
        DUILocalizedFormat("@&!*@*@(button.learnMore)Learn More")->UTF8String());
    // Button results follow the order of adding: OK is first, Learn More second.
    if (alert->runModal() == NSAlertSecondButtonReturn) {
        NSWorkspace::sharedWorkspace()->openURL(VMWebLinkURL(kScannerLearnMoreLink));
    }
    // Read after the modal run and for either button, so the checkbox also counts when the user
    // chose Learn More.
    if (alert->suppressionButtonState() != 0) {
        hint.Suppress({}, {});
    }
}

// Registered for all hardware properties, so it filters: anything but a change of default input or
// output device leaves name null and posts nothing.
int32 DUIAudioHardwarePropertyListener(uint32 propertyID, void *)
{
    const char *name = nullptr;
    if (propertyID == kAudioHardwarePropertyDefaultInputDevice) {
        name = DUIControllerDefaultSoundInputDeviceDidChangeNotification;
    } else if (propertyID == kAudioHardwarePropertyDefaultOutputDevice) {
        name = DUIControllerDefaultSoundOutputDeviceDidChangeNotification;
    }
    if (name != nullptr) {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, nullptr);
    }
    return 0;
}

void DUIController::startAudioDeviceWatch()
{
    // Core Audio is given the calling thread's run loop before the listener is added, so that
    // notifications arrive on this thread. Call it on the main thread. If this step fails, the
    // listener is still added.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    OSStatus err = AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof loop, &loop);
    if (err != noErr) {
        Warning("Couldn't set Core Audio run loop, error %ld.\n", (long)err);
    }
    err = AudioHardwareAddPropertyListener(kAudioPropertyWildcardPropertyID,
                                           DUIAudioHardwarePropertyListener, nullptr);
    if (err != noErr) {
        Warning("Couldn't add Core Audio property listener, error %ld.\n", (long)err);
    }
}

void DUIBrowseURL(const utf::string &url)
{
    NSWorkspace::sharedWorkspace()->openURL(url.c_str());
}

// Runs a copy of the slot once after delayMs, on the calling thread's run loop. The returned
// connection refers to the heap copy, so disconnecting it cancels this call and leaves the
// caller's slot alone. On failure the connection is empty and the copy is freed.
sigc::connection DUIScheduleCallback(const sigc::slot<void> &slot, unsigned int delayMs)
{
    auto *heapSlot = new sigc::slot<void>(slot);
    // No retain or release callbacks: the timer does not own the slot, so RunScheduledSlot or a
    // failure path below must delete it.
    CFRunLoopTimerContext context = {0, heapSlot, nullptr, nullptr, nullptr};
    // Dividing by 1000.0 keeps fractions: 250 ms becomes 0.25 s, where integer division would give
    // 0. The interval of 0 makes the timer fire once.
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + delayMs / 1000.0,
                             0, 0, 0, RunScheduledSlot, &context);
    if (timer == nullptr) {
        Warning("Failed to create run loop timer for scheduled callback.\n");
        delete heapSlot;
        return sigc::connection();
    }
    // The default mode only: scheduled callbacks wait while a modal panel or a menu runs.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
    // CFRunLoopAddTimer returns nothing, so asking the loop is how a failed add is noticed.
    if (!CFRunLoopContainsTimer(loop, timer, kCFRunLoopDefaultMode)) {
        Warning("Failed to add timer to run loop for scheduled callback.\n");
        CFRelease(timer);
        delete heapSlot;
        return sigc::connection();
    }
    // The run loop holds its own reference to the timer, so ours can go.
    CFRelease(timer);
    return sigc::connection(*heapSlot);
}
