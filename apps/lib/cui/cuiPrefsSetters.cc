// The setters: every change goes to the host services as a preference request, re-issued
// through a slot bound to this object when the tree's one request slot was taken.
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHttpDownload.h"
#include "cuiPrefs.h"

#include "cuiConfirm.h"
#include "cuiPrefsKeys.h"
#include "cuiSuppressible.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// The field name is appended directly, so item has to end with the path separator.
void ClearPresent(const dudoLayout::rpc::Req &req, const utf::string &item)
{
    req.In(item + "present/") = false;
}

// The request leaves "present/" alone, so the entry stays in the list and loses only its user.
void ClearUser(const dudoLayout::rpc::Req &req, const utf::string &item)
{
    req.In(item + "user/") = "";
}

void ClearVM(const dudoLayout::rpc::Req &req, const utf::string &item)
{
    req.In(item + "filename/") = "";
    req.In(item + "displayname/") = "";
}

}  // namespace

// The request the table of two-valued setters sends; the argument is what the getter answers.
#define PREFS_BOOL_SETTER(Name, key, getter)                       \
    void Prefs::Set##Name(bool value)                              \
    {                                                              \
        SetBool(key, value, value == getter(), &Prefs::Set##Name); \
    }

// Each line expands to a setter that compares the new value with the getter's answer and passes
// the outcome, with its own address, to SetBool. SetSaveDest(true) while GetSaveDest() answers
// true gives true as the third argument. Key and getter on a line must describe the same setting,
// or the comparison is made against another one.
PREFS_BOOL_SETTER(AutoFitWindowToGuest, "val/vmui/autoFitWindowToGuest/", GetAutoFitWindowToGuest)
PREFS_BOOL_SETTER(AutoFitGuestToWindow, "val/vmui/autoFitGuestToWindow/", GetAutoFitGuestToWindow)
PREFS_BOOL_SETTER(SaveOpenedObjs, "val/vmui/saveOpenedObjs/", GetSaveOpenedObjs)
PREFS_BOOL_SETTER(SaveDest, "val/vmui/saveDest/", GetSaveDest)
PREFS_BOOL_SETTER(SaveDestUser, "val/vmui/saveDestUser/", GetSaveDestUser)
PREFS_BOOL_SETTER(GrabOnMouseClick, "val/mks/grabOnMouseClick/", GetGrabOnMouseClick)
PREFS_BOOL_SETTER(GrabOnKeyPress, "val/mks/grabOnKeyPress/", GetGrabOnKeyPress)
PREFS_BOOL_SETTER(GrabOnMouseEnter, "val/mks/grabOnMouseEnter/", GetGrabOnMouseEnter)
PREFS_BOOL_SETTER(UngrabOnMouseLeave, "val/mks/ungrabOnMouseLeave/", GetUngrabOnMouseLeave)
PREFS_BOOL_SETTER(UngrabIfObscured, "val/mks/ungrabIfObscured/", GetUngrabIfObscured)
PREFS_BOOL_SETTER(HideCursorOnUngrab, "val/mks/hideCursorOnUngrab/", GetHideCursorOnUngrab)
PREFS_BOOL_SETTER(ScreenCaptureSaveToClipboard, "val/vmui/screenCapture/saveToClipboard/",
                  GetScreenCaptureSaveToClipboard)
PREFS_BOOL_SETTER(ScreenCaptureSaveToDisk, "val/vmui/screenCapture/saveToDisk/",
                  GetScreenCaptureSaveToDisk)
PREFS_BOOL_SETTER(ScreenCaptureSaveAutomatically, "val/vmui/screenCapture/saveAutomatically/",
                  GetScreenCaptureSaveAutomatically)
PREFS_BOOL_SETTER(ViewNavBar, "val/vmui/view/navBar/", GetViewNavBar)
PREFS_BOOL_SETTER(ViewStatusBar, "val/vmui/view/statusBar/", GetViewStatusBar)
PREFS_BOOL_SETTER(ViewTabs, "val/vmui/view/tabs/", GetViewTabs)
PREFS_BOOL_SETTER(ShouldCheckWebForUpdates, prefkeys::kWebUpdateEnabled,
                  GetShouldCheckWebForUpdates)
PREFS_BOOL_SETTER(BackgroundOnClose, "val/vmui/backgroundOnClose/", GetBackgroundOnClose)
PREFS_BOOL_SETTER(EnableAllSharedFolders, "val/vmui/enableAllSharedFolders/",
                  GetEnableAllSharedFolders)
PREFS_BOOL_SETTER(MinimizeOnEnteringSeamwork, "val/vmui/minimizeOnEnteringSeamwork",
                  GetMinimizeOnEnteringSeamwork)
PREFS_BOOL_SETTER(ShowSnapWarden, "val/vmui/showSnapWarden/", GetShowSnapWarden)
PREFS_BOOL_SETTER(DebuggingEnabled, prefkeys::kDebuggingEnabled, GetDebuggingEnabled)

#undef PREFS_BOOL_SETTER

void Prefs::SetSeamworkHelperLaunchMenuHotkeyEnabled(bool value)
{
    // The constant false stands where the table's setters pass their comparison, so a value equal
    // to the current one is not reported as unchanged.
    SetBool("val/vmui/seamworkHelperLaunchMenuHotkeyEnabled", value, false,
            &Prefs::SetSeamworkHelperLaunchMenuHotkeyEnabled);
}

void Prefs::SetCnxTypeRemote(bool remote)
{
    // A re-issued call runs this test again, so a retry ends here without a request if the tree
    // has taken the value in the meantime.
    if (remote == GetCnxTypeRemote()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In("val/vmui/cnxType/") = remote ? "remote" : "local";
        // The argument is bound into the slot, so a retry repeats the whole setter with the same
        // value and builds a new request instead of reusing this one.
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetCnxTypeRemote), remote));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::SetShowFSBar(bool show)
{
    if (show == GetShowFSBar()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        // The node holds the opposite sense: showing the bar (true) writes false to autohide.
        req.In("val/vmui/autohideFSBar/") = !show;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetShowFSBar), show));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::SetHintsEnabled(bool enabled)
{
    if (enabled == GetHintsEnabled()) {
        return;
    }
    try {
        // The hints have a root of their own, so this request comes from the RPC manager and not
        // from NewPrefsReq. The node is inverted too: enabling hints writes false to
        // "val/hideAll/".
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(Suppressible::kHintsRoot + "req/#/");
        req.In("val/hideAll/") = !enabled;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetHintsEnabled), enabled));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Every state but 2 (hidden) shows the icon; the state is compared as given.
void Prefs::SetTrayIconEnabled(int state)
{
    if (state == GetTrayIconEnabled()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        // The node receives a single bool, so which of the showing states was asked for is not
        // stored: 0 and 1 both write true.
        req.In("val/vmui/trayicon/enabled/") = state != 2;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetTrayIconEnabled), state));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The request cannot be made: logged, and the locale stays.
void Prefs::SetUILocale(const utf::string &locale)
{
    if (locale == GetUILocale()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In("val/vmui/locale/") = locale;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetUILocale), locale));
    } catch (const dudo::Error &) {
        // The other setters here treat this error as a fault; this one returns normally, and the
        // log line is the only sign of the failure.
        Log("Prefs::SetUILocale failed to set %s\n", locale.c_str());
    }
}

void Prefs::SetVMWizardPhysicalBackend(const utf::string &backend)
{
    if (backend == GetVMWizardPhysicalBackend()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In("val/vmui/vmWizard/physicalBackend/") = backend;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetVMWizardPhysicalBackend), backend));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The current object is not compared first, so a request is made even when nothing differs, and
// the caller's slots are attached to it. The host is bound as a plain pointer and dereferenced
// again on a re-issue, so it must outlive a pending retry.
void Prefs::SetCurrentObject(Host *host, int kind, const utf::string &path, const AbortSlot &abort,
                             const DoneSlot &done)
{
    const utf::string prefix = "val/vmui/" + GetVMUIPrefsBranch(*host) + "/currentObj/";
    utf::string kindText = ObjectTypeToString(kind);
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(prefix + "type/") = kindText;
        req.In(prefix + "path/") = path;
        // The slots are connected to this one request, before it is submitted. A retry builds
        // another request and has to connect them again, which is why both are also bound into the
        // slot below.
        req->ConnectAbort(abort);
        req->ConnectDone(done);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetCurrentObject), host, kind, path,
                               abort, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Gathers the changes to all entries of a list in one request. The write function decides which
// fields of an entry are cleared, and again is the public method that called, so a retry walks the
// list afresh and works on the entries it holds by then.
void Prefs::ClearList(const char *list, void (Prefs::*again)(),
                      void (*write)(const dudoLayout::rpc::Req &, const utf::string &))
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        // The entries are read through mCtx while the changes go into the request. An empty list
        // adds nothing, and the request is still submitted.
        for (dudo::ChildIterator it(mCtx, list); it.IsValid(); ++it) {
            write(req, *it);
        }
        Submit(req, sigc::mem_fun(*this, again));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::ClearMRUDests()
{
    ClearList("val/vmui/mruDest/item/#/", &Prefs::ClearMRUDests, ClearPresent);
}

// Works on the same list as ClearMRUDests but empties only the user names, so the destinations
// themselves stay.
void Prefs::ClearMRUDestUsers()
{
    ClearList("val/vmui/mruDest/item/#/", &Prefs::ClearMRUDestUsers, ClearUser);
}

void Prefs::ClearMRUATS()
{
    ClearList("val/vmui/mruATS/item/#/", &Prefs::ClearMRUATS, ClearPresent);
}

void Prefs::ClearMRUATSUsers()
{
    ClearList("val/vmui/mruATS/item/#/", &Prefs::ClearMRUATSUsers, ClearUser);
}

// Blanks the file name and the display name of each entry in the same request; the entries
// themselves are not marked absent.
void Prefs::ClearMRUVMs()
{
    ClearList("val/vmui/vmdrover/mruVM/item/#/", &Prefs::ClearMRUVMs, ClearVM);
}

// Changes no hint itself: it only puts the question, and ReenableAllHints makes the request once
// the dialog signals acceptance.
void Prefs::EnableAllHints(DlgMgr *dlgMgr)
{
    auto buttons = Confirm::MakeButtons(
        LazyString("@&!*@*@(button.cui.hints.enableHints.confirm)_Enable Hints"),
        LazyString("@&!*@*@(button.cui.cancel)_Cancel"));
    auto *confirm = new Confirm("", dlgMgr,
                                GetLocalString("@&!*@*@(msg.ui.hints.enableHints.confirm.text)Do "
                                               "you want to enable all hints that you have "
                                               "previously disabled?"),
                                buttons, 0, 0);
    // Connected before Show, so the handler is in place before the user can answer.
    confirm->accepted.connect(sigc::mem_fun(*this, &Prefs::ReenableAllHints));
    confirm->Show();
}

// The request lists the hints as the tree holds them.
void Prefs::ReenableAllHints()
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(Suppressible::kHintsRoot + "req/#/");
        // Unlike ClearList, which walks mCtx, this walks the request's own context, and each path
        // found goes straight back into req.In.
        for (dudo::ChildIterator it = req.In("val/hint/#/").Iterate(); it.IsValid(); ++it) {
            req.In(*it + "enabled/") = true;
        }
        // The retry is bound to this method and not to EnableAllHints, so the user is not asked a
        // second time.
        Submit(req, sigc::mem_fun(*this, &Prefs::ReenableAllHints));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
