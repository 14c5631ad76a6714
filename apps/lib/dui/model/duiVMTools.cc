// The guest tools operations of the VM face: installing the tools or the antivirus image
// (fetching it first when it is missing) and the one-time antivirus offer when the tools of a
// Windows guest start.
#include <strings.h>

#include "appKitMenu.h"
#include "cuiDlg.h"
#include "cuiSuppressible.h"
#include "cuiText.h"
#include "cuiVMEditable.h"
#include "duiDlgMgr.h"
#include "duiLocalized.h"
#include "duiUpdateController.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevices.h"
#include "foundationValues.h"
#include "guestOS.h"
#include "log.h"
#include "productState.h"

// Context keys that travel with a fetch and come back in toolsFetchDone.
// toggleToolsInstallWithPrompt stores the prompt flag under the first, installAntivirus an image
// path under the second. When a path is present it decides what is installed and the prompt flag
// is not read.
const char DUIVMPromptForToolsInstall[] = "DUIVMPromptForToolsInstall";
const char DUIVMCustomToolsPath[] = "DUIVMCustomToolsPath";

namespace {

// Also names the stored hint that the "Don't Show Again" answer suppresses in
// onAntivirusDialogAnswered, so both uses must keep the same string.
const char kAntivirusHint[] = "dui.skipAntivirusCheck.Suppressible";
const char kAntivirusImage[] = "antivirus.iso";
const char kSkipAntivirusCheck[] = "skipAntivirusCheck";
// Set in a save's context once it has been tried again.
const char kSkipAntivirusCheckRetried[] = "DUIVMSkipAntivirusCheckRetried";

// The values are the positions of the buttons in the list that onToolsActivate hands to
// NewQuestion. Reordering the buttons means reordering these too, or an answer is taken for
// another one.
enum AntivirusReply { kInstall = 0, kRemindLater = 1, kDontShowAgain = 2 };

// A null context, a missing key and a value that is not an NSNumber all read as false, so callers
// cannot tell "absent" from "false".
bool BoolFor(NSMutableDictionary *context, const char *key)
{
    auto *number =
        dynamic_cast<NSNumber *>(context != nullptr ? context->objectForKey(key) : nullptr);
    return number != nullptr && number->boolValue();
}

utf::string ModelText(NSString *text)
{
    return utf::string(text != nullptr ? text->UTF8String() : "");
}

std::string AntivirusImagePath()
{
    return DUIUpdateController::installedImagePath(kAntivirusImage);
}

}  // namespace

// With the image already mounted the toggle happens at once. Otherwise the image is fetched first,
// and the prompt choice rides along in the context until toolsFetchDone completes the toggle.
void DUIVM::toggleToolsInstallWithPrompt(bool prompt)
{
    if (!adaptationIsValid()) {
        return;
    }
    if (toolsISOMounted()) {
        mAdaptedVM->ToggleToolsInstall(prompt);
        return;
    }
    // Set before the fetch starts, because both callbacks clear it: set afterwards, it would stay
    // true if a callback ran before the fetch call returned.
    currentlyDownloadingTools = true;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(NSNumber::numberWithBool(prompt), DUIVMPromptForToolsInstall);
    DUIUpdateController::sharedUpdateController()->fetchToolsForGuest(
        guestOS(), this, sel_registerName("toolsFetchAbort:"), sel_registerName("toolsFetchDone:"),
        context);
}

// Ends both kinds of fetch, the tools' and the antivirus image's; the context tells which one it
// was.
void DUIVM::toolsFetchDone(NSMutableDictionary *context)
{
    // Cleared before the validity check, so that the early return for a VM that went away during
    // the fetch does not leave the download marked as running.
    currentlyDownloadingTools = false;
    if (!adaptationIsValid()) {
        return;
    }
    auto *custom = dynamic_cast<NSString *>(
        context != nullptr ? context->objectForKey(DUIVMCustomToolsPath) : nullptr);
    if (custom != nullptr) {
        mAdaptedVM->ToggleToolsInstallFromPath(DUIUtfFromNSString(custom));
    } else {
        mAdaptedVM->ToggleToolsInstall(BoolFor(context, DUIVMPromptForToolsInstall));
    }
}

void DUIVM::toolsFetchAbort(NSMutableDictionary *context)
{
    currentlyDownloadingTools = false;
    // A cancelled fetch is not treated as an error: nothing is shown and nothing is logged.
    if (BoolFor(context, DUICBInfoAbortCancelled)) {
        return;
    }
    auto *error = dynamic_cast<NSError *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortError) : nullptr);
    DUIDlgMgr *dialogs = dlgMgr();
    if (dialogs == nullptr || error == nullptr) {
        // Nowhere to show it: at least the log has it.
        Warning("DUIVM: the tools could not be fetched: %s\n",
                error != nullptr ? error->localizedDescription().c_str() : "(no error)");
        return;
    }
    dialogs->beginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr);
}

// Follows the same two routes as toggleToolsInstallWithPrompt, but with the path of the antivirus
// image. On the fetch route the path is stored in the context, which makes toolsFetchDone install
// from it instead of toggling the ordinary tools.
void DUIVM::installAntivirus()
{
    if (!adaptationIsValid()) {
        return;
    }
    const std::string image = AntivirusImagePath();
    if (toolsISOMounted()) {
        mAdaptedVM->ToggleToolsInstallFromPath(image.c_str());
        return;
    }
    currentlyDownloadingTools = true;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(NSString::stringWithUTF8String(image.c_str()), DUIVMCustomToolsPath);
    DUIUpdateController::sharedUpdateController()->fetchProduct(
        DUIUpdateProductAntivirus, this, sel_registerName("toolsFetchAbort:"),
        sel_registerName("toolsFetchDone:"), context);
}

// Judges by the guest's configured name alone; a VM without one gets false.
bool DUIVM::hasAntivirusForGuest()
{
    NSString *key = guestOS();
    if (key == nullptr) {
        return false;
    }
    const std::string name = key->UTF8String();
    // Compared by name, ignoring case, before the type lookup, since none of the type tests below
    // is for Windows 2000.
    if (strcasecmp(name.c_str(), "win2000Pro") == 0) {
        return true;
    }
    GuestOSType type = GuestOS_FromName(name.c_str());
    // The 64-bit exclusion applies to XP only: a 64-bit XP guest gives false, while a 64-bit
    // Windows 7 guest gives true.
    return (GuestOS_IsWinXP(type) && !GuestOS_Is64Bit(type)) || GuestOS_IsVista(type) ||
           GuestOS_IsWin7(type);
}

// Returns the first CD-ROM in the order of the device list, or null when there is no list or no
// such drive. canInstallAntivirus only asks whether there is one.
DUIVMDeviceCDROMProxy *DUIVM::firstCDROMDevice()
{
    DUIVMDevices *list = devices();
    if (list == nullptr) {
        return nullptr;
    }
    for (DUIVMDeviceProxy *device : list->objectEnumerator()) {
        if (auto *cdrom = dynamic_cast<DUIVMDeviceCDROMProxy *>(device)) {
            return cdrom;
        }
    }
    return nullptr;
}

bool DUIVM::canInstallAntivirus()
{
    return adaptationIsValid() && firstCDROMDevice() != nullptr && canToggleToolsInstall() &&
           hasAntivirusForGuest();
}

bool DUIVM::shouldSkipAntivirusCheck()
{
    // Validity must be tested first: the last operand uses mAdaptedVM, and the short circuit keeps
    // it from being reached for an invalid VM.
    if (!adaptationIsValid() || waitForNextToolsActivation || hasShownAntivirusInfo ||
        mAdaptedVM->GetSkipAntivirusCheck()) {
        return true;
    }
    try {
        return cui::Suppressible(kAntivirusHint).IsHintEnabled(false);
    } catch (const std::exception &error) {
        // An unreadable hint keeps the offer away: better unasked than asked against a choice.
        Warning("DUIVM: the antivirus hint could not be read: %s\n", error.what());
        return true;
    }
}

// Asks at most once while hasShownAntivirusInfo stays set. The question does not block: the answer
// arrives later in onAntivirusDialogAnswered.
void DUIVM::onToolsActivate()
{
    if (!canInstallAntivirus() || shouldSkipAntivirusCheck()) {
        return;
    }
    // Set before the question is created, so that another activation while it is still open does
    // not put up a second one.
    hasShownAntivirusInfo = true;
    cui::DlgMgr *dialogs = mAdaptedVM->GetDlgMgr();
    if (dialogs == nullptr) {
        return;
    }
    utf::string text = cui::Format(
        cui::GetLocalString(
            "@&!*@*@(msg.dui.antivirusInfo)%s recommends running anti-virus software to "
            "ensure a secure and safe Windows experience on your Mac.\n\nWould you like to "
            "install a complimentary 12-month subscription to McAfee VirusScan Plus now?")
            .c_str(),
        ProductState_GetName());
    cui::Dlg *question = dialogs->NewQuestion(
        text,
        {ModelText(DUILocalizedFormat("@&!*@*@(button.install)Install")),
         ModelText(DUILocalizedFormat("@&!*@*@(button.remindLater)Remind Later")),
         ModelText(DUILocalizedFormat("@&!*@*@(button.dontShowAgain)Don't Show Again"))},
        kRemindLater, kInstall, "", 0);
    if (question == nullptr) {
        return;
    }
    antivirusDialog = question;
    // Tracking mTracker cuts both connections when it is destroyed, so a dialog that outlives this
    // object does not call into it.
    question->response.connect(
        sigc::track_obj([this] { return onAntivirusDialogAnswered(); }, *mTracker));
    // A question closed unanswered must not be read afterwards.
    question->destroyed.connect(sigc::track_obj(
        [this, question] {
            // Only the question this handler belongs to is forgotten; a newer one stored in the
            // meantime stays.
            if (antivirusDialog == question) {
                antivirusDialog = nullptr;
            }
        },
        *mTracker));
}

// Every path returns DESTROY, so the dialog closes whatever the answer was.
int DUIVM::onAntivirusDialogAnswered()
{
    if (antivirusDialog == nullptr) {
        return cui::Dlg::DESTROY;
    }
    auto *choice = dynamic_cast<cui::DlgChoice *>(antivirusDialog);
    // If the dialog is not a DlgChoice, -1 matches no button and ends in the default case, which
    // only logs.
    int reply = choice != nullptr ? choice->GetChoice() : -1;
    // Cleared before acting on the answer, so nothing started below can find the finished dialog
    // through this field.
    antivirusDialog = nullptr;
    switch (reply) {
        case kInstall:
            // Checked again, because the VM may have changed while the question was open, for
            // example by losing its CD-ROM drive.
            if (canInstallAntivirus()) {
                installAntivirus();
            }
            break;
        // Nothing is stored here, unlike for "Don't Show Again", which suppresses the hint.
        case kRemindLater:
            break;
        case kDontShowAgain:
            cui::Suppressible(kAntivirusHint).Suppress(cui::AbortSlot(), cui::DoneSlot());
            break;
        default:
            Log("Unexpected answer to antivirus dialog: %d\n", reply);
            break;
    }
    return cui::Dlg::DESTROY;
}

void DUIVM::setSkipAntivirusCheck(bool skip)
{
    if (!adaptationIsValid()) {
        return;
    }
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    // The value goes into the context rather than only into the save, because a retry has nothing
    // but the context to read it from.
    context->setObject(NSNumber::numberWithBool(skip), kSkipAntivirusCheck);
    SaveSkipAntivirusCheck(context);
}

// Serves the first attempt and the retry alike; the context must already hold the wanted value,
// since a missing one would be saved as false.
void DUIVM::SaveSkipAntivirusCheck(NSMutableDictionary *context)
{
    const bool skip = BoolFor(context, kSkipAntivirusCheck);
    const DUISlotContext shared(context);
    cui::AbortSlot abort = DUIMakeAbortSlot(
        this, *mTracker, sel_registerName("onSetSkipAntivirusCheckAbort:"), shared);
    cui::DoneSlot done = DUIMakeReleaseSlot(shared);
    SaveEditable([skip](cui::VMEditable *editable) { editable->SetSkipAntivirusCheck(skip); },
                 abort, done);
}

// Allows one retry. The first failure marks the context and saves again with it; a second failure
// finds the mark and is only logged. One call of setSkipAntivirusCheck therefore leads to at most
// two saves.
void DUIVM::onSetSkipAntivirusCheckAbort(NSMutableDictionary *context)
{
    if (!adaptationIsValid()) {
        return;
    }
    if (!BoolFor(context, kSkipAntivirusCheckRetried)) {
        context->setObject(NSNumber::numberWithBool(true), kSkipAntivirusCheckRetried);
        SaveSkipAntivirusCheck(context);
        return;
    }
    auto *error = dynamic_cast<NSError *>(context->objectForKey(DUICBInfoAbortError));
    Warning("DUIVM: \"%s\" could not be saved: %s\n", kSkipAntivirusCheck,
            error != nullptr ? error->localizedDescription().c_str() : "(no error)");
}
