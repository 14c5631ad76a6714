// The UI model of one VM's console: the mouse, keyboard and screen the VM process exposes
// under the VM's "mks/" node. It caches a few values, turns node changes into signals,
// writes the UI's requests, settings and commands, and owns the console's attachment.
// Readers that meet a DUDO error return the cached or initial value and log once per node;
// writers whose transaction fails log it and end the transaction.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiDudoFallbackReader.h"
#include "cuiListener.h"
#include "cuiScreenshot.h"
#include "dudoError.h"
#include "dudoProxy.h"
#include "rect.h"
#include "utfString.h"

struct VMClient;

namespace dudoLayout {
class Cnx;
namespace rpc {
class Cmd;
class CmdImpl;
}  // namespace rpc
}  // namespace dudoLayout

namespace cui {

class MsgMgr;
class VM;
struct VMTicket;

class MKS : public virtual sigc::trackable {
public:
    enum GrabState {
        ungrabbedHard = 0,
        ungrabbedSoft = 1,
        grabbed = 2,
        grabbedMotion = 3,
    };

    // What a key binding requires of a left/right pair of modifier keys.
    enum ModifierPairState {
        bothUp = 0,
        oneDownOtherDontCare = 1,
        bothDontCare = 2,
        leftDownRightUp = 3,
        rightDownLeftUp = 4,
        leftDownRightDontCare = 5,
        rightDownLeftDontCare = 6,
        bothDown = 7,
        oneDownOtherUp = 8,
        oneDontCareOtherUp = 9,
        leftDontCareRightUp = 10,
        rightDontCareLeftUp = 11,
    };
    enum LockState { dontCare = 0, on = 1, off = 2 };
    enum KeyBindingAction { sendGuestKeys = 0, notifyUI = 1, setQuote = 2 };

    // A HID usage: page in the low 16 bits, code in the high 16 bits.
    union Usage {
        uint32 value;
        struct {
            uint16 usagePage;
            uint16 usageCode;
        };
    };

    struct KeyBinding {
        struct Key {
            bool useHotkeyMods;
            ModifierPairState control, alt, shift, gui;
            LockState numLock, capsLock, scrollLock;
            bool allowDelayMods;
            Usage usage;
        } key;
        struct Action {
            KeyBindingAction type;
            union {
                struct {
                    bool lControl, rControl, lAlt, rAlt, lShift, rShift, lGui, rGui;
                    Usage usage;
                } sendGuestKeys;
                int32 notifyUI;
            };
        } action;

        KeyBinding();
    };

    struct OneToOneKeyBinding {
        uint16 fromUsagePage = 0;
        uint16 fromUsageCode = 0;
        uint16 toUsagePage = 0;
        uint16 toUsageCode = 0;
    };

    MKS(VMClient *vmClient, VM *vm);
    MKS(const MKS &) = delete;
    MKS &operator=(const MKS &) = delete;
    // Detaches, tells the VM that its console goes away, then drops the queued requests.
    virtual ~MKS();

    VM *GetVM() const { return mVM; }
    // The VM's DUDO path followed by "mks/".
    utf::string GetDUDOPath() const;
    const utf::string &GetId() const { return mId; }
    // Starts the console's message manager on the VM.
    void WatchMessages();
    bool IsPresent();
    bool IsCooperating() const { return mCooperating; }
    bool IsBusy() const { return mBusy; }
    bool IsReconnecting() const { return mReconnecting; }
    bool IsAttached() const { return mAttached; }

    // Attachment.
    void SetAttached(bool attach);
    void Shutdown();
    void SetRemoteLaunchOption(int option) { mRemoteLaunchOption = option; }

    // Sizes (cached: a node without a value keeps the last value).
    void GetWindowSize(uint32 *width, uint32 *height);
    void GetVirtualScreenSize(uint32 *width, uint32 *height);
    void GetGuestTopologyLimits(uint32 *boundingWidth, uint32 *boundingHeight, uint32 *numDisplays);
    bool GetGuestHintFullScreen();
    // False when the guest published no monitor; then the one 640 x 480 rectangle.
    bool GetGuestTopology(std::vector<Rect> *topology);

    // View clip, scaling, console windows, recordings, screenshots and the VNC error.
    void SetViewClip(int x, int y, uint32 width, uint32 height);
    // An inverted rectangle has width or height 0.
    void SetViewClip(const Rect &clip);
    // Throws dudo::Error when the clip cannot be read.
    Rect GetViewClip();
    void SetView(uint32 view);
    // A factor that is not above 0, or a size of 0, is refused through abort; nothing is sent.
    void SetScale(double factor, const AbortSlot &abort, const DoneSlot &done);
    void SetScaleToWidth(int width, const AbortSlot &abort, const DoneSlot &done);
    void SetScaleToHeight(int height, const AbortSlot &abort, const DoneSlot &done);
    // The console window shown in uiWindow (0: the first console's); 0 when none.
    uint32 GetMKSWindow(uint32 uiWindow);
    int GetNumRecordings();
    void GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done);
    // Empty when "vnc/lastError/" is unset or 0.
    utf::string GetVNCLastError();

    // Grab, focus and window state.
    GrabState GetGrabState();
    void SetGrabState(GrabState state, const AbortSlot &abort, const DoneSlot &done);
    void GrabRequest(int windowId, bool motionGrab, const AbortSlot &abort, const DoneSlot &done);
    void QueryButtonDownUngrab(int x, int y);
    bool GetReleaseEvent();
    // The setters of one node ignore a broken pipe; other DUDO errors reach the caller.
    void SetReleaseEvent(bool releaseEvent);
    bool CanGrab();
    void SetAllowKeyboardUngrab(bool allow);
    void SetAllowButtonDownMotionUngrab(bool allow);
    void SetFocusState(bool focused);
    void SendFocusEvent();
    void GetAttemptDnDUngrab(int *x, int *y);
    bool GetOnGHDnDUngrab();
    void SetOnGHDnDUngrab();
    bool IsFullScreen();
    void SetWindowState(bool fullScreen, const AbortSlot &abort, const DoneSlot &done);
    void SetCooperating(bool cooperating);
    void StartWatermark(int delay);
    void SyncInputPrefs();
    static utf::string GrabStateToString(GrabState state);

    // Keyboard.
    void SetKeyBindings(const std::vector<KeyBinding> &bindings);
    void SetOneToOneKeyBindings(const std::vector<OneToOneKeyBinding> &mappings);
    void SetEatKeys(bool lControl, bool rControl, bool lAlt, bool rAlt, bool lShift, bool rShift,
                    bool lGui, bool rGui);
    void SendKeyEvent(uint32 modifiers, int32 scanCode);
    void SendCtrlAltDel();
    void SendKey(uint32 usage, bool down, const AbortSlot &abort, const DoneSlot &done);
    void SyncHotKeyPrefs();
    utf::string GetHotKeyPrefix();
    void SetUIHookedKeys(const utf::string &keys);
    void PushUIHookedKeys();
    void SetMouseShortcuts(const utf::string &shortcuts);
    static utf::string ModifierPairStateToString(ModifierPairState state);
    static utf::string LockStateToString(LockState state);

    sigc::signal<void> windowSizeChanged;
    sigc::signal<void> virtualScreenChanged;
    sigc::signal<void> guestTopologyChanged;
    sigc::signal<void> guestHintFullScreenChanged;
    sigc::signal<void> grabStateChanged;
    sigc::signal<void, int> mouseShortcutPressed;
    sigc::signal<void, const utf::string &> uiHookedKeyPressed;
    sigc::signal<void> hotKeyPrefixChanged;
    sigc::signal<void> cooperatingChanged;
    sigc::signal<void> presentChanged;
    sigc::signal<void> canGrabChanged;
    sigc::signal<void> releaseEventChanged;
    sigc::signal<void> vncLastErrorChanged;
    sigc::signal<void> mksWindowChanged;
    sigc::signal<void> windowStateChanged;
    sigc::signal<void> attemptDnDUngrabChanged;
    sigc::signal<void> onGHDnDUngrabChanged;
    sigc::signal<void> busyChanged;
    sigc::signal<void> reconnectingChanged;
    sigc::signal<void, int> uiEventNotified;

private:
    // One grab-state request, the serial-th asked for.
    void SendGrabState(GrabState state, const AbortSlot &abort, const DoneSlot &done,
                       unsigned serial);
    // Reads node; on a DUDO error logs once for the node and returns fallback.
    bool ReadBool(const char *node, bool fallback);
    int ReadInt(const char *node, int fallback);
    utf::string ReadText(const char *node, const utf::string &fallback);
    bool ReadFailed(const char *node, const dudo::Error &e);
    // Runs writes in one transaction on ctx and commits; a DUDO error from the writes or the
    // commit is logged under who and handed to onError; the transaction always ends.
    static void Commit(const dudo::Ctx &ctx, const char *who, const std::function<void()> &writes,
                       const std::function<void(const dudo::Error &)> &onError = {});
    void ShowError(const char *message, const char *text);
    // One node written directly; a broken pipe is ignored.
    bool SetIgnoringBrokenPipe(const char *node, bool value);
    void Watch(const char *node, bool subtree, void (MKS::*handler)());
    void EmitOn(const char *node, bool subtree, sigc::signal<void> &signal);

    void OnWindowSizeChanged();
    void OnVirtualScreenChanged();
    void OnGuestTopologyChanged();
    void OnMouseShortcutPressed();
    void OnUIHookedKeyPressed();
    void OnNotifyUIEvent();
    void OnQueryButtonDownUngrabDone(const Glib::RefPtr<dudoLayout::rpc::CmdImpl> &cmd);
    // Scaling: the view clip is cleared while the console scales and restored on failure.
    void SetScaleMode(const char *mode, const utf::string &value, const AbortSlot &abort,
                      const DoneSlot &done);
    void InvokeScaleCmd(dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort, const DoneSlot &done);
    void OnScaleAbort(bool cancelled, const Error &error, Rect savedClip, const AbortSlot &abort);

    bool IsLocal();
    void SetBusy(bool busy);
    void FinishAttachRequest();
    void OnAttachToggled();
    void OnAttachFailed(const dudo::Error &e);
    void OnVMPowerChanged();
    void OnPresentChanged();
    void OnMKSDisconnected();
    static void MKSDisconnected(void *data);
    void CloseRemoteCnx();
    void OnCanReconnect();
    void OnRemoteConnectedChanged();
    void OnReconnectTimeout();
    void Reacquire(int mode);
    void OnReacquireDone(const VMTicket &ticket, const utf::string &cfgPath);
    void OnReacquireAbort(bool cancelled, const Error &e);
    void ReconnectionSuccess();
    void ReconnectionFailure(const Error &e);
    void Unwatch(const char *node, dudo::Context::CallData *&registration);

    // Remote attach: a console ticket, then a console link of its own.
    using AttachDoneSlot = sigc::slot<void>;
    using AttachAbortSlot = sigc::slot<void, const dudo::Error &>;
    void AcquireTicketAndConnect(const AttachDoneSlot &done, const AttachAbortSlot &abort);
    void OnTicketAcquired(const VMTicket &ticket, const utf::string &cfgPath,
                          const AttachDoneSlot &done, const AttachAbortSlot &abort);
    void OnTicketAbort(bool cancelled, const Error &e, const AttachAbortSlot &abort);
    void OnRemoteAttachFailed(const dudo::Error &e);
    // The link destroys itself when it fails: it is let go, then the console detaches.
    void OnRemoteCnxClosed();

    dudo::Ctx mCtx;
    VM *mVM;
    VMClient *mVMClient;
    std::unique_ptr<MsgMgr> mMsgMgr;
    bool mAttached = false;
    bool mBusy = false;
    bool mReconnecting = false;
    // Grab-state requests asked for so far.
    unsigned mGrabRequests = 0;
    // Requests deferred while busy, run one per completed request in arrival order.
    std::vector<sigc::slot<void>> mPendingAttach;
    sigc::connection mVMPowerConnection;
    uint32 mWindowWidth = 640, mWindowHeight = 480;
    std::vector<Rect> mGuestTopology;
    bool mGuestHintFullScreen = false;
    uint32 mVirtualWidth = 640, mVirtualHeight = 480;
    uint32 mBoundingWidth = 640, mBoundingHeight = 480;
    uint32 mNumDisplays = 1;
    uint32 mLastWindowWidth = 640, mLastWindowHeight = 480;
    std::vector<Rect> mLastGuestTopology;
    uint32 mLastVirtualWidth = 640, mLastVirtualHeight = 480;
    utf::string mId;
    utf::string mUIHookedKeys;
    std::unique_ptr<dudoLayout::Cnx> mRemoteCnx;
    sigc::connection mRemoteCnxConnection;
    sigc::connection mReconnectTimer;
    bool mCooperating = false;
    bool mDestructing = false;
    int mRemoteLaunchOption = 0;
    dudo::Context::CallData *mPresentWatch = nullptr;
    dudo::Context::CallData *mCanReconnectWatch = nullptr;
    dudo::Context::CallData *mRemoteConnectedWatch = nullptr;
    // Set while a ticket is asked: a scheduler that runs the retry at once must not recurse.
    bool mReacquiring = false;
    // Each node's failed read is logged one time only.
    DudoFallbackReader mReads{"MKS"};
};

}  // namespace cui
