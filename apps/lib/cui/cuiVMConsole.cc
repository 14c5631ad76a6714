// The VM's side of its console: messages, forwards to the console, the status-bar message
// with its grab hints and tools notices, the pause state and the default movie name.
#include "castrelProperties.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHardwareVersion.h"
#include "cuiHost.h"
#include "cuiMks.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiPrefs.h"
#include "cuiProgress.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "file.h"
#include "log.h"

namespace cui {

namespace {

// The automation property holding the VM's state flags, and the flag of a paused VM.
const int kStateFlagsProperty = 129;
// A single bit, tested with a mask because the property holds other flags as well: 516 is 512 + 4
// and still counts as paused.
const int kPausedFlag = 512;
const char kToolsName[] = "Ombrix Tools";
const int kLastMovieCandidate = 999999;

// Tools that take the pointer on entering and leaving the console.
bool ToolsFollowPointer(VMGuest *guest)
{
    // Without a guest aspect the version counts as unknown, which makes the result false.
    VMGuest::ToolsVersionStatus status =
        guest != nullptr ? guest->GetToolsVersionStatus() : VMGuest::TOOLS_VERSION_UNKNOWN;
    return status == VMGuest::TOOLS_VERSION_OK || status == VMGuest::TOOLS_VERSION_UNMANAGED ||
           status == VMGuest::TOOLS_VERSION_OLD_TOOLS;
}

bool IsGrabbed(int grabState)
{
    return grabState == MKS::grabbed || grabState == MKS::grabbedMotion;
}

utf::string Local(const char *message)
{
    return GetLocalString(message);
}

}  // namespace

void VM::ManageMessages()
{
    mMessagesManaged = true;
    if (mMsgMgr) {
        mMsgMgr->Start(this);
    }
    if (mMKS != nullptr) {
        mMKS->WatchMessages();
    }
    // Each call adds another connection, and with two of them a blocking progress would run
    // OnProgressAdded twice.
    mConnections.push_back(
        GetProgressMgr()->progressAdded.connect(sigc::mem_fun(*this, &VM::OnProgressAdded)));
}

void VM::OnProgressAdded(const progress::Progress::Ref &progress)
{
    // Only blocking progresses hold back the release event; a null reference is ignored.
    if (!progress || !progress->IsBlocking()) {
        return;
    }
    HoldReleaseEvent(true);
    // Pairs the hold above with its release, which comes when the progress signals finished.
    progress->finished.connect(sigc::bind(sigc::mem_fun(*this, &VM::HoldReleaseEvent), false));
}

void VM::SendCtrlAltDel()
{
    if (mMKS != nullptr) {
        mMKS->SendCtrlAltDel();
    }
}

void VM::GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done)
{
    // Without a console the request ends as a cancellation, so the caller still gets an answer.
    if (mMKS == nullptr) {
        ReportCancelled(abort);
        return;
    }
    mMKS->GetScreenshot(abort, done);
}

utf::string VM::GetVncLastError()
{
    return mMKS != nullptr ? mMKS->GetVNCLastError() : utf::string();
}

// Needs both tools that follow the pointer and the user's preference; without preferences the
// answer is no.
bool VM::CanGrabOnMouseEnter()
{
    Prefs *prefs = GetPrefs();
    return ToolsFollowPointer(mGuest.get()) && prefs != nullptr && prefs->GetGrabOnMouseEnter();
}

bool VM::CanUngrabOnMouseLeave()
{
    Prefs *prefs = GetPrefs();
    return ToolsFollowPointer(mGuest.get()) && prefs != nullptr && prefs->GetUngrabOnMouseLeave();
}

bool VM::AreToolsRunning()
{
    try {
        // All three reports must agree: the tools' running status, their daemon and their user
        // process. One that is missing makes the result false.
        return mGuest && mGuest->GetToolsRunningStatus() == VMGuest::TOOLS_RUNNING &&
               mGuest->GetToolsDaemonRunning() && mGuest->GetToolsUserProcRunning();
    } catch (const dudo::Error &) {
        return false;  // the tools have not reported yet
    }
}

// The hint depends on the grab state: how to leave while grabbed, how to enter while ungrabbed,
// and an empty string for any other state. Moving the pointer is offered only if the preference
// allows it and the tools are running, since otherwise only the key or a click works.
utf::string VM::GetGrabHint(int grabState, const utf::string &hotKey)
{
    const char *message = nullptr;
    if (IsGrabbed(grabState)) {
        message = CanUngrabOnMouseLeave() && AreToolsRunning()
                      ? "@&!*@*@(msg.cui.vm.ungrabMouse)To return to your computer, move the "
                        "mouse pointer outside or press %s."
                      : "@&!*@*@(msg.cui.vm.ungrabKb)To return to your computer, press %s.";
    } else if (grabState == MKS::ungrabbedHard || grabState == MKS::ungrabbedSoft) {
        Prefs *prefs = GetPrefs();
        // Only the soft ungrabbed state offers entering by pointer. In the hard state the hint
        // goes straight to the click or the key, even with the same preferences.
        if (grabState == MKS::ungrabbedSoft && CanGrabOnMouseEnter() && AreToolsRunning()) {
            message =
                "@&!*@*@(msg.cui.vm.grabMouse)To direct input to this VM, move the mouse "
                "pointer inside or press %s.";
        } else if (prefs != nullptr && prefs->GetGrabOnMouseClick()) {
            message =
                "@&!*@*@(msg.cui.vm.grabClick)To direct input to this VM, click inside or "
                "press %s.";
        } else {
            message = "@&!*@*@(msg.cui.vm.grabKb)To direct input to this VM, press %s.";
        }
    }
    if (message == nullptr) {
        return utf::string();
    }
    // The translated text must keep its %s, which takes the hot key.
    return Format(Local(message).c_str(), hotKey.c_str());
}

// Reports through fallThrough whether there is anything to say: true comes with an empty string,
// and the caller then looks for another message. The guest aspect must exist, as mGuest is used
// untested. Version problems are looked at before the installation, so missing tools are reported
// even while an installation is under way.
utf::string VM::GetToolsNotice(bool *warning, bool *fallThrough)
{
    *fallThrough = false;
    *warning = true;
    switch (mGuest->GetToolsVersionStatus()) {
        case VMGuest::TOOLS_VERSION_NO_TOOLS:
            return Format(Local("@&!*@*@(msg.cui.vm.tools.status.not_installed)You do not have %s "
                                "installed in this guest. Choose \"Install %s\" from the VM menu.")
                              .c_str(),
                          kToolsName, kToolsName);
        case VMGuest::TOOLS_VERSION_OLD_TOOLS:
            return Format(
                Local("@&!*@*@(msg.cui.vm.tools.status.outdated)Your version of %s is out of date.")
                    .c_str(),
                kToolsName);
        case VMGuest::TOOLS_VERSION_UNKNOWN:
            return Format(
                Local("@&!*@*@(msg.cui.vm.tools.status.unknown)Status of %s is unknown.").c_str(),
                kToolsName);
        default:
            break;
    }
    if (mGuest->GetToolsInstallInitiated()) {
        *warning = false;
        return Format(Local("@&!*@*@(msg.cui.vm.tools.status.installing)Installing %s...").c_str(),
                      kToolsName);
    }
    switch (mGuest->GetToolsLastInstallStatus()) {
        case VMGuest::TOOLS_INSTALL_FAILURE:
            return Format(
                Local("@&!*@*@(msg.cui.vm.tools.status.failure)Failed to install %s. ").c_str(),
                kToolsName);
        case VMGuest::TOOLS_INSTALL_SUCCESS:
            *warning = false;
            return Format(
                Local("@&!*@*@(msg.cui.vm.tools.status.success)%s installed successfully.").c_str(),
                kToolsName);
        default:
            *warning = false;
            *fallThrough = true;
            return utf::string();
    }
}

// The first message that applies wins, in this order: the VM's own status messages, the hint while
// grabbed, disabled acceleration, an old hardware version, the tools notices, the hint while
// ungrabbed. An empty string means none applied. The warning flag starts false and is set only by
// the messages that deserve it.
utf::string VM::GetStatusMessage(bool *warning)
{
    *warning = false;
    dudo::Ctx &ctx = Ctx();
    try {
        // Only the first status element is shown. If reading fails, the error is logged and the
        // later messages get their turn.
        dudo::ChildIterator first = ctx["msg/status/#/"].Iterate();
        if (first.IsValid()) {
            return utf::string(ctx[*first + "text/"]);
        }
    } catch (const dudo::Error &e) {
        Warning("VM %s: cannot read the status messages: %s\n", mDUDOPath.c_str(), e.what());
    }
    const int power = PowerState();
    const bool present = HasConsole();
    // The -1 merely fills the variable when there is no console; both uses of it also test
    // present.
    const int grab = present ? int(mMKS->GetGrabState()) : -1;
    if (power == 1 && present && IsGrabbed(grab)) {
        return GetGrabHint(grab, mMKS->GetHotKeyPrefix());
    }
    if (mStatus && mStatus->GetDisableAcceleration()) {
        *warning = true;
        return Local(
            "@&!*@*@(msg.cui.vm.warning.accelerationDisabled)Acceleration has been "
            "disabled in this virtual machine.");
    }
    // Version 3 still gets the upgrade message, version 4 does not.
    if (power == 2 && mStatus && mStatus->GetHardwareVersion().GetVersion() <= 3) {
        *warning = true;
        return Local(
            "@&!*@*@(msg.cui.vm.warning.upgrade)Upgrade this virtual machine by "
            "selecting VM > Upgrade or Change Version.");
    }
    if (!IsToolsUIDisabled() && power == 1 && mGuest) {
        bool isolated = false;
        try {
            // If the setting cannot be read, isolated stays false and the tools notices are shown.
            isolated = bool(ctx["rux/cfgState/val/guestIsolation/statusMsgsDisable/"]);
        } catch (const dudo::Error &) {
        }
        // Starts true so that an isolated guest, for which GetToolsNotice is not called, goes on
        // to the grab hint.
        bool fallThrough = true;
        if (!isolated) {
            utf::string notice = GetToolsNotice(warning, &fallThrough);
            if (!fallThrough) {
                return notice;
            }
        }
    }
    if (power == 1 && present && !GetBusy(BUSY_REPLAY, false) &&
        (grab == MKS::ungrabbedHard || grab == MKS::ungrabbedSoft)) {
        // Unlike the hint while grabbed, which names the console's own hot-key prefix, this one
        // uses a fixed translatable text.
        return GetGrabHint(grab, Local("@&!*@*@(msg.cui.vm.grabHotKey)Ctrl+G"));
    }
    return utf::string();
}

bool VM::GetIsPaused()
{
    // Without an automation handle there is nothing to query, and the VM counts as not paused; a
    // failed query below gives the same answer.
    if (mHandle.Get() == 0) {
        return false;
    }
    int flags = 0;
    QuibError err = Quib_GetProperties(mHandle.Get(), kStateFlagsProperty, &flags, 0);
    if (err != QUIB_OK) {
        Log("%s: Castrel error, %s\n", "GetIsPaused", Quib_GetErrorText(err, nullptr));
        return false;
    }
    return (flags & kPausedFlag) != 0;
}

void VM::OnSetIsPausedError(const castrel::Error &error, const AbortSlot &abort,
                            const DoneSlot &done)
{
    // A VM that is no longer running has no pause state left to change, so this error counts as
    // success and runs done. Other errors go to abort.
    if (error.GetCode() == QUIB_E_VM_NOT_RUNNING) {
        Log("VM::OnSetIsPausedError --- ignoring QUIB_E_VM_NOT_RUNNING\n");
        if (done) {
            done();
        }
        return;
    }
    MakeJobErrorSlot(abort)(error);
}

void VM::OnFullscreenError(bool cancelled, const Error &error, bool entering)
{
    // A cancelled switch is no failure and brings up no dialog.
    if (cancelled) {
        return;
    }
    const char *message =
        entering ? "@&!*@*@(msg.cui.vm.fullscreen.enterError)Failed to enter fullscreen mode: %s."
                 : "@&!*@*@(msg.cui.vm.fullscreen.exitError)Failed to exit fullscreen mode: %s.";
    if (DlgMgr *dialogs = GetDlgMgr()) {
        dialogs->NewError(Format(Local(message).c_str(), error.what()), utf::string());
    }
}

utf::string VM::GetDefaultMovieName()
{
    const utf::string base = Format(Local("@&!*@*@(msg.cui.VM.movie.movieTextFmt)%s Movie").c_str(),
                                    GetCfgBaseName().c_str());
    Host *host = GetHost();
    FilePath *syntax = host != nullptr ? host->GetFilePath() : nullptr;
    if (syntax == nullptr) {
        return base;
    }
    // Tries the plain name first and then numbered ones, padded to three digits: "X Movie", "X
    // Movie002", and later "X Movie1000". The result is a name without folder or extension,
    // although the test is made on the full ".avi" path.
    for (int i = 1; i <= kLastMovieCandidate; i++) {
        utf::string candidate = i == 1 ? base : Format("%s%03d", base.c_str(), i);
        utf::string path;
        try {
            path = syntax->Join(mMovieFolder, candidate + ".avi");
        } catch (const Error &e) {
            // No later candidate can be checked either: offer the base name.
            Log("%s\n", e.what());
            return base;
        }
        if (!File_Exists(path.c_str())) {
            return candidate;
        }
    }
    // Reached only when every candidate exists; the caller must expect an empty name.
    return utf::string();
}

}  // namespace cui
