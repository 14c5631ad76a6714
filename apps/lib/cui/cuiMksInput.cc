// The console's grab, focus and window state, its keyboard tables, key events and hot keys.
#include "cuiMks.h"

#include "cuiEnumText.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiLazyString.h"
#include "cuiPrefs.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "preference.h"
#include "unicode.h"

namespace cui {

namespace {

const char *const kGrabStates[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
const char *const kModifierPairStates[] = {
    "bothUp",          "oneDownOtherDontCare",  "bothDontCare",          "leftDownRightUp",
    "rightDownLeftUp", "leftDownRightDontCare", "rightDownLeftDontCare", "bothDown",
    "oneDownOtherUp",  "oneDontCareOtherUp",    "leftDontCareRightUp",   "rightDontCareLeftUp",
};
const char *const kLockStates[] = {"dontCare", "on", "off"};

const LazyString kSecondaryFTRefusal(
    "@&!*@*@(msg.cui.mks.setGrabState.FT)Cannot grab input on Secondary FT VM.");
const char kFailedToSetGrab[] =
    "@&!*@*@(msg.cui.failedToSetTheGrabPeriod)Failed to set the grab state: %s.";
const char kFailedToQueryButton[] =
    "@&!*@*@(msg.cui.failedToQueryForButtonPeriod)Failed to query for button down ungrab: %s.";
const char kFailedToSendKeys[] = "@&!*@*@(msg.cui.failedToSendKeys)Failed to send key event: %s.";

const int kSecondaryFTRole = 2;
const int kCancelledCode = -48;

template <size_t N>
utf::string TextOf(const char *const (&table)[N], int value)
{
    return value >= 0 && size_t(value) < N ? utf::string(table[value]) : utf::string();
}

}  // namespace

utf::string MKS::GrabStateToString(GrabState state)
{
    return TextOf(kGrabStates, state);
}

utf::string MKS::ModifierPairStateToString(ModifierPairState state)
{
    return TextOf(kModifierPairStates, state);
}

utf::string MKS::LockStateToString(LockState state)
{
    return TextOf(kLockStates, state);
}

// Grab.

MKS::GrabState MKS::GetGrabState()
{
    utf::string text = ReadText("grabState/val/", kGrabStates[ungrabbedHard]);
    for (int i = 0; i < int(std::size(kGrabStates)); i++) {
        if (text == kGrabStates[i]) {
            return GrabState(i);
        }
    }
    return ungrabbedHard;
}

void MKS::SetGrabState(GrabState state, const AbortSlot &abort, const DoneSlot &done)
{
    SendGrabState(state, abort, done, ++mGrabRequests);
}

void MKS::SendGrabState(GrabState state, const AbortSlot &abort, const DoneSlot &done,
                        unsigned serial)
{
    // Requests waiting for a taken slot go in no set order: one asked for later supersedes
    // this one, so that the last state asked for is the one that stays.
    if (serial != mGrabRequests) {
        ReportCancelled(abort);
        return;
    }
    VMStatus *status = mVM->GetStatus();
    if (status != nullptr && status->GetFaultToleranceRole() == kSecondaryFTRole) {
        CallAbort(abort, false, Error(kSecondaryFTRefusal.Get()));
        return;
    }
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "grabState/req/#/");
        req.In("val/") = GrabStateToString(state);
        if (done) {
            req->mDoneSignal.connect(done);
        }
        req->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &MKS::SendGrabState), state, abort, done, serial));
        req->Invoke();
    } catch (const dudo::Error &e) {
        ShowError(kFailedToSetGrab, e.what());
    }
}

void MKS::GrabRequest(int windowId, bool motionGrab, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "grabRequest");
        cmd.In("motionGrab/") = dudo::Value(motionGrab);
        cmd.In("windowId/") = dudo::Value(windowId);
        if (done) {
            cmd->ConnectDone(done);
        }
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void MKS::QueryButtonDownUngrab(int x, int y)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "queryButtonDownUngrab");
        cmd.In("x") = dudo::Value(x);
        cmd.In("y") = dudo::Value(y);
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &MKS::OnQueryButtonDownUngrabDone));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        ShowError(kFailedToQueryButton, e.what());
    }
}

void MKS::OnQueryButtonDownUngrabDone(const Glib::RefPtr<dudoLayout::rpc::CmdImpl> &cmd)
{
    bool ungrab = false;
    try {
        ungrab = bool(cmd->Out("ungrab/"));
    } catch (const dudo::Error &e) {
        ReadFailed("queryButtonDownUngrab/out/ungrab/", e);
    }
    if (ungrab && GetGrabState() != ungrabbedSoft) {
        SetGrabState(ungrabbedSoft, {}, {});
    }
}

bool MKS::GetReleaseEvent()
{
    return ReadBool("releaseEvent/", false);
}

void MKS::SetReleaseEvent(bool releaseEvent)
{
    if (!SetIgnoringBrokenPipe("releaseEvent/", releaseEvent)) {
        return;
    }
    releaseEventChanged.emit();
    canGrabChanged.emit();
}

bool MKS::CanGrab()
{
    return IsPresent() && !GetReleaseEvent();
}

void MKS::SetAllowKeyboardUngrab(bool allow)
{
    SetIgnoringBrokenPipe("allowKeyboardUngrab", allow);
}

void MKS::SetAllowButtonDownMotionUngrab(bool allow)
{
    SetIgnoringBrokenPipe("allowButtonDownMotionUngrab", allow);
}

void MKS::SetFocusState(bool focused)
{
    if (ReadBool("focusState/", false) == focused) {
        return;
    }
    Commit(mCtx, "SetFocusState", [&] { mCtx["focusState/"] = dudo::Value(focused); });
}

void MKS::SendFocusEvent()
{
    if (!IsPresent()) {
        return;
    }
    Commit(mCtx, "SendFocusEvent", [&] { mCtx["focusEvent/"] = dudo::Value(true); });
}

void MKS::GetAttemptDnDUngrab(int *x, int *y)
{
    *x = ReadInt("attemptDnDUngrab/x", -1);
    *y = ReadInt("attemptDnDUngrab/y", -1);
}

bool MKS::GetOnGHDnDUngrab()
{
    return ReadBool("onGHDnDUngrab", false);
}

void MKS::SetOnGHDnDUngrab()
{
    SetIgnoringBrokenPipe("onGHDnDUngrab", false);
}

bool MKS::IsFullScreen()
{
    return ReadText("windowState/val", "windowed") == "fullScreen";
}

void MKS::SetWindowState(bool fullScreen, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Req req =
            GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "windowState/req/#/");
        req.In("val/") = utf::string(fullScreen ? "fullScreen" : "windowed");
        if (done) {
            req->mDoneSignal.connect(done);
        }
        req->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        req->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, e.GetCode() == kCancelledCode, Error(e.what()));
    }
}

void MKS::SetCooperating(bool cooperating)
{
    if (cooperating == mCooperating) {
        return;
    }
    mCooperating = cooperating;
    cooperatingChanged.emit();
}

void MKS::StartWatermark(int delay)
{
    if (!mCooperating) {
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "startWatermark");
        cmd.In("delay/") = dudo::Value(delay);
        cmd->Invoke();
    } catch (const dudo::Error &) {
        // Nobody waits for the watermark.
    }
}

void MKS::SyncInputPrefs()
{
    Prefs *prefs = GetPrefs();
    if (!mAttached || prefs == nullptr) {
        return;
    }
    const char *fitMode = "fitHostToGuest";
    switch (prefs->GetAutoFitFullScreen()) {
        case Prefs::FitGuestToHost:
            fitMode = "fitGuestToHost";
            break;
        case Prefs::None:
            fitMode = "none";
            break;
        default:
            break;
    }
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(mCtx->GetCurrentPath() + "prefs/");
    Commit(ctx, "SyncInputPrefs", [&] {
        ctx["motionGrab/"] = dudo::Value(prefs->GetGrabOnMouseEnter());
        ctx["motionUngrab/"] = dudo::Value(prefs->GetUngrabOnMouseLeave());
        ctx["ungrabIfObscured/"] = dudo::Value(prefs->GetUngrabIfObscured());
        ctx["grabOnKeyPress/"] = dudo::Value(prefs->GetGrabOnKeyPress());
        ctx["grabOnMouseClick/"] = dudo::Value(prefs->GetGrabOnMouseClick());
        ctx["hideCursorOnUngrab/"] = dudo::Value(prefs->GetHideCursorOnUngrab());
        ctx["gamingMouseMode/"] = MouseModeToString(MouseMode(prefs->GetGamingMouseMode()));
        ctx["handleFullScreen/"] = dudo::Value(prefs->GetFullScreenV5());
        ctx["fullScreenFitMode/"] = dudo::Value(fitMode);
    });
}

// Keyboard.

MKS::KeyBinding::KeyBinding()
{
    memset(static_cast<void *>(this), 0, sizeof *this);
}

namespace {

void WriteBindingKey(dudo::Ctx &ctx, const utf::string &base, const MKS::KeyBinding::Key &key)
{
    ctx[base + "keyBinding/useHotkeyMods/"] = dudo::Value(key.useHotkeyMods);
    ctx[base + "keyBinding/control/"] = MKS::ModifierPairStateToString(key.control);
    ctx[base + "keyBinding/alt/"] = MKS::ModifierPairStateToString(key.alt);
    ctx[base + "keyBinding/shift/"] = MKS::ModifierPairStateToString(key.shift);
    ctx[base + "keyBinding/gui/"] = MKS::ModifierPairStateToString(key.gui);
    ctx[base + "keyBinding/numLock/"] = MKS::LockStateToString(key.numLock);
    ctx[base + "keyBinding/capsLock/"] = MKS::LockStateToString(key.capsLock);
    ctx[base + "keyBinding/scrollLock/"] = MKS::LockStateToString(key.scrollLock);
    ctx[base + "keyBinding/allowDelayMods/"] = dudo::Value(key.allowDelayMods);
    ctx[base + "keyBinding/usagePage/"] = dudo::Value(int(key.usage.usagePage));
    ctx[base + "keyBinding/usageCode/"] = dudo::Value(int(key.usage.usageCode));
}

void WriteBindingAction(dudo::Ctx &ctx, const utf::string &base,
                        const MKS::KeyBinding::Action &action)
{
    switch (action.type) {
        case MKS::notifyUI:
            ctx[base + "action/"] = dudo::Value("notifyUI");
            ctx[base + "action/notifyUI/"] = dudo::Value(int(action.notifyUI));
            break;
        case MKS::setQuote:
            ctx[base + "action/"] = dudo::Value("setQuote");
            break;
        case MKS::sendGuestKeys: {
            const auto &keys = action.sendGuestKeys;
            const utf::string send = base + "action/sendGuestKeys/";
            ctx[base + "action/"] = dudo::Value("sendGuestKeys");
            ctx[send + "lControl/"] = dudo::Value(keys.lControl);
            ctx[send + "rControl/"] = dudo::Value(keys.rControl);
            ctx[send + "lAlt/"] = dudo::Value(keys.lAlt);
            ctx[send + "rAlt/"] = dudo::Value(keys.rAlt);
            ctx[send + "lShift/"] = dudo::Value(keys.lShift);
            ctx[send + "rShift/"] = dudo::Value(keys.rShift);
            ctx[send + "lGui/"] = dudo::Value(keys.lGui);
            ctx[send + "rGui/"] = dudo::Value(keys.rGui);
            ctx[send + "usagePage/"] = dudo::Value(int(keys.usage.usagePage));
            ctx[send + "usageCode/"] = dudo::Value(int(keys.usage.usageCode));
            break;
        }
        default:
            break;  // An unknown action writes none.
    }
}

}  // namespace

void MKS::SetKeyBindings(const std::vector<KeyBinding> &bindings)
{
    if (!IsPresent()) {
        Warning(
            "%s: the MKS is not present so trying to set keybindings will not actually "
            "work.\n",
            "SetKeyBindings");
    }
    Commit(mCtx, "SetKeyBindings", [&] {
        mCtx["keyboard/keyBindings/"].Unset();
        for (const KeyBinding &binding : bindings) {
            utf::string element = mCtx["keyboard/keyBindings/#/"].NewArrayIndex();
            if (!element.empty() && element[element.size() - 1] != '/') {
                element += "/";
            }
            WriteBindingKey(mCtx, element, binding.key);
            WriteBindingAction(mCtx, element, binding.action);
        }
    });
}

void MKS::SetOneToOneKeyBindings(const std::vector<OneToOneKeyBinding> &mappings)
{
    Commit(mCtx, "SetOneToOneKeyBindings", [&] {
        mCtx["keyboard/oneToOneKeyBindings/"].Unset();
        for (const OneToOneKeyBinding &m : mappings) {
            utf::string element = mCtx["keyboard/oneToOneKeyBindings/#/"].NewArrayIndex();
            if (!element.empty() && element[element.size() - 1] != '/') {
                element += "/";
            }
            mCtx[element + "fromUsagePage/"] = dudo::Value(int(m.fromUsagePage));
            mCtx[element + "fromUsageCode/"] = dudo::Value(int(m.fromUsageCode));
            mCtx[element + "toUsagePage/"] = dudo::Value(int(m.toUsagePage));
            mCtx[element + "toUsageCode/"] = dudo::Value(int(m.toUsageCode));
        }
    });
}

void MKS::SetEatKeys(bool lControl, bool rControl, bool lAlt, bool rAlt, bool lShift, bool rShift,
                     bool lGui, bool rGui)
{
    Commit(mCtx, "SetEatKeys", [&] {
        mCtx["keyboard/eatKeys/lControl/"] = dudo::Value(lControl);
        mCtx["keyboard/eatKeys/rControl/"] = dudo::Value(rControl);
        mCtx["keyboard/eatKeys/lAlt/"] = dudo::Value(lAlt);
        mCtx["keyboard/eatKeys/rAlt/"] = dudo::Value(rAlt);
        mCtx["keyboard/eatKeys/lShift/"] = dudo::Value(lShift);
        mCtx["keyboard/eatKeys/rShift/"] = dudo::Value(rShift);
        mCtx["keyboard/eatKeys/lGui/"] = dudo::Value(lGui);
        mCtx["keyboard/eatKeys/rGui/"] = dudo::Value(rGui);
    });
}

void MKS::SendKeyEvent(uint32 modifiers, int32 scanCode)
{
    Commit(
        mCtx, "SendKeyEvent",
        [&] {
            mCtx["keyEvent/modifiers/"] = dudo::Value(unsigned(modifiers));
            mCtx["keyEvent/scancode/"] = dudo::Value(int(scanCode));
        },
        [this](const dudo::Error &e) { ShowError(kFailedToSendKeys, e.what()); });
}

void MKS::SendCtrlAltDel()
{
    SendKeyEvent(3, 0x153);
}

void MKS::SendKey(uint32 usage, bool down, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "kblrSendKey");
        cmd.In("usagePage/") = dudo::Value(int(usage & 0xffff));
        cmd.In("usageCode/") = dudo::Value(int(usage >> 16));
        cmd.In("down") = dudo::Value(down);
        if (done) {
            cmd->ConnectDone(done);
        }
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void MKS::SyncHotKeyPrefs()
{
    Prefs *prefs = GetPrefs();
    if (!mAttached || prefs == nullptr) {
        return;
    }
    const Prefs::HotKeyModifiers mods = prefs->GetHotKeyModifiers();
    const char *const triStates[] = {"rightControl", "leftControl", "rightShift", "leftShift",
                                     "rightAlt",     "leftAlt",     "rightGUI",   "leftGUI"};
    const char *const flags[] = {"disableHotkeyDelete", "disableHotkeyInsert",
                                 "disableHotkeyEscape", "disableExitFullScreenOnHotkeyRelease"};
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(mCtx->GetCurrentPath() + "hotkey/");
    Commit(ctx, "SyncHotKeyPrefs", [&] {
        ctx["control/"] = dudo::Value(mods.ctrl);
        ctx["shift/"] = dudo::Value(mods.shift);
        ctx["alt/"] = dudo::Value(mods.alt);
        ctx["gui/"] = dudo::Value(mods.gui);
        for (const char *name : triStates) {
            utf::string key = utf::string("pref.hotkey.") + name;
            ctx[utf::string(name) + "/"] =
                dudo::Value(int(Preference_GetTriState(-1, key.c_str())));
        }
        for (const char *name : flags) {
            utf::string key = utf::string("pref.hotkey.") + name;
            ctx[utf::string(name) + "/"] =
                dudo::Value(Preference_GetBool(FALSE, key.c_str()) ? 1 : 0);
        }
    });
}

utf::string MKS::GetHotKeyPrefix()
{
    utf::string prefix = ReadText("hotKeyPrefix/", utf::string());
    if (prefix.empty()) {
        return prefix;
    }
    return prefix.substr(0, prefix.length() - 1);
}

void MKS::SetUIHookedKeys(const utf::string &keys)
{
    mUIHookedKeys = keys;
    PushUIHookedKeys();
}

void MKS::PushUIHookedKeys()
{
    if (!mAttached) {
        return;
    }
    try {
        mCtx["uiHookedKeys/keylist/"] = mUIHookedKeys;
    } catch (const dudo::Error &e) {
        Warning("PushUIHookedKeys: %s\n", e.what());
    }
}

void MKS::SetMouseShortcuts(const utf::string &shortcuts)
{
    Commit(mCtx, "SetMouseShortcuts", [&] { mCtx["mouseShortcut/shortcutList"] = shortcuts; });
}

void MKS::OnMouseShortcutPressed()
{
    int pressed = ReadInt("mouseShortcut/pressed/", 0);
    if (pressed != 0) {
        mouseShortcutPressed.emit(pressed);
    }
}

void MKS::OnUIHookedKeyPressed()
{
    utf::string pressed = ReadText("uiHookedKeys/pressed/", utf::string());
    if (!pressed.empty()) {
        uiHookedKeyPressed.emit(pressed);
    }
}

void MKS::OnNotifyUIEvent()
{
    uiEventNotified.emit(ReadInt("keyboard/notifyUIEvent/", 0));
}

}  // namespace cui
