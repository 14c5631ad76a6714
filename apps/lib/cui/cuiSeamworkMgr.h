// Seamwork mode of one VM: the guest's top-level windows shown as separate host windows. While
// the mode is on the manager speaks VNC with the guest's window messages over a connection to
// the VM process's console service and keeps a model of the guest's windows.
#pragma once

#include <stdint.h>

#include <list>
#include <map>
#include <set>

#include <sigc++/sigc++.h>

#include "cuiColor.h"
#include "cuiVMGuest.h"
#include "cuiVNCConnection.h"
#include "dynbuf.h"
#include "region.h"
#include "vm_basic_types.h"
#include "vncDecode.h"

namespace cui {

class VM;
class SeamworkWindow;
class GuestApp;

// Guest to host coordinates and back; a point is (x, y).
class SeamworkCoordinateConverting {
public:
    virtual ~SeamworkCoordinateConverting() = default;
    virtual void GuestToHostPoint(const int32 in[2], int32 out[2]) = 0;
    virtual void HostToGuestPoint(const int32 in[2], int32 out[2]) = 0;
    virtual void GuestToHostRect(const _Box &in, _Box &out) = 0;
    virtual void HostToGuestRect(const _Box &in, _Box &out) = 0;
};

class SeamworkMgr : public SeamworkCoordinateConverting, public virtual sigc::trackable {
public:
    // Takes converter (may be null: the identity).
    SeamworkMgr(VM *vm, SeamworkCoordinateConverting *converter);
    ~SeamworkMgr() override;
    SeamworkMgr(const SeamworkMgr &) = delete;
    SeamworkMgr &operator=(const SeamworkMgr &) = delete;

    void GuestToHostPoint(const int32 in[2], int32 out[2]) override;
    void HostToGuestPoint(const int32 in[2], int32 out[2]) override;
    void GuestToHostRect(const _Box &in, _Box &out) override;
    void HostToGuestRect(const _Box &in, _Box &out) override;

    // Blocks the main thread while the console service is reached (up to ten attempts, one
    // second apart). Answers whether the mode is on.
    virtual bool On();
    virtual void Off();
    virtual void UpdateZOrder();
    virtual void OnZOrderUpdated() {}
    virtual void UpdateSeamworkWindowState(uint32 window, uint32 state);
    virtual void UpdateSeamworkWindowAttr(uint32 window, uint32 attribute, uint32 value);
    virtual void UpdateSeamworkWindowIcon(uint32 window, uint32 iconType);
    virtual void UpdateSeamworkWindowType(uint32 window, uint32 type);
    virtual void UpdateSeamworkWindowDesktop(uint32 window, int32 desktop);
    // The window factory, called once per new guest window.
    virtual SeamworkWindow *CreateSeamworkWindow(uint32 window) = 0;
    virtual void OnDisplayModeChanged(uint16 width, uint16 height,
                                      const VNCDecodePixelFormat &format, uint32 bytesPerLine) = 0;
    virtual void OnSharedFramebufferInfo(uint32, uint32, uint32, const uint8 *) {}
    virtual void OnDefineCursor(const SVGACursorData *) {}
    virtual void OnCursorState(uint16) {}
    virtual void OnUpdateComplete(_Region *damage);
    virtual void UpdateSeamworkWindowAdd(uint32 window, const DynBuf &windowPath,
                                         const DynBuf &execPath);
    virtual void UpdateSeamworkWindowRect(uint32 window, int32 x, int32 y, int32 width,
                                          int32 height);
    virtual void UpdateSeamworkWindowRegion(uint32 window, const _Region *region);
    virtual void UpdateSeamworkWindowTitle(uint32 window, const DynBuf &title);
    virtual void UpdateSeamworkZOrder(const uint32 *windows, uint32 count);
    // The pixel format the host wants; false (the base): none is asked for.
    virtual bool GetHostDisplayFormat(uint8 *bitsPerPixel, uint8 *depth, bool *trueColour);
    virtual bool IsAuthServiceInstalled() { return true; }
    virtual bool StartAuthService() { return true; }

    bool IsOn() const { return mOn; }
    VM *GetVM() const { return mVM; }
    void SetUseSharedFramebuffer(bool use) { mUseSharedFramebuffer = use; }
    void SetUseCursor(bool use) { mUseCursor = use; }
    bool GetShowBorders() const { return mShowBorders; }
    bool GetShowBadges() const { return mShowBadges; }
    const Color &GetBorderColor() const { return mBorderColor; }
    uint32 GetLedState() const { return mLedState; }
    bool IsAuthServiceRunning();
    // Tells the user, in an error dialog, why the VM cannot enter the mode.
    void ShowEnterSeamworkFailedMessage();

    // Bring the windows to the top of the guest's stack.
    void RaiseWindows(const std::list<uint32> &windows);
    void ClearAndRaiseWindows(const std::list<uint32> &windows);
    // Every window in window-ID order; the known windows of the guest's z-order, topmost first.
    std::vector<SeamworkWindow *> GetWindows() const;
    std::vector<SeamworkWindow *> GetWindowsInZOrder() const;

    void UnminimizeWindow(uint32 window);
    void MinimizeWindow(uint32 window);
    void MaximizeWindow(uint32 window);
    void UnmaximizeWindow(uint32 window);
    void OnWindowHostDesktopChanged(uint32 desktop, uint32 window);
    void CloseWindow(SeamworkWindow *window, const AbortSlot &abort, const DoneSlot &done);
    void MoveResizeWindow(SeamworkWindow *window, int32 x, int32 y, int32 width, int32 height,
                          const AbortSlot &abort, const VMGuest::MoveResizeDoneSlot &done);
    void SetDesktopWorkAreas(const std::vector<Rect> &workAreas, const AbortSlot &abort,
                             const DoneSlot &done);
    void SetDesktopConfig(const std::list<VMGuest::DesktopPosition> &positions,
                          int32 activeDesktop);
    void SetActiveDesktop(int32 desktop);
    int32 GetActiveDesktop() const { return mActiveDesktop; }
    int64 GetLastDesktopSwitchTime() const { return mLastDesktopSwitchTime; }
    void SendKeyEvent(uint16 keyCode, bool down);
    void SendMouseEvent(int32 x, int32 y, int16 wheel, bool button1, bool button2, bool button3,
                        bool button4);

    // Whether the mode may use the topology; otherwise it keeps to the primary display and,
    // with showMessage, tells the user why, once per manager.
    bool CanGuestSetTopology(const std::vector<Rect> &topology, bool showMessage);
    bool CanGuestSetTopologyWithoutPowerOff(const std::vector<Rect> &topology);

    // The encodings asked of the server with the current options, in order.
    std::vector<int32> GetVNCEncodings() const;

    // Border and badge colours of a VM without a custom one, by the low three bits of the
    // g_str_hash of its BIOS UUID text.
    static const Color kBorderColors[8];

    // Sleeps between connection attempts; tests shorten it.
    static void (*sleepBetweenAttempts)(unsigned seconds);

    sigc::signal<void> onChanged;
    sigc::signal<void> bordersChanged;
    sigc::signal<void> activeDesktopChanged;
    sigc::signal<void> noWindows;
    sigc::signal<void> ledStateChanged;

protected:
    void RemoveWindow(std::map<uint32, SeamworkWindow *>::iterator entry);
    void CheckNoWindows();
    static void OnNoWindowsTimer(void *clientData);
    void DamageWindow(SeamworkWindow *window);
    // Unions the boxes DamageWindow collected into mDamage, in one pass: before an update's
    // damage is handed out, and after the restacking that adds to it.
    void FlushWindowDamage();
    // Ends the raise and desktop timers; run when the mode ends.
    void CancelWindowTimers();

    VNCDecodeMode mDisplayMode = {};
    std::map<uint32, SeamworkWindow *> mWindows;
    std::list<uint32> mZOrder;
    VM *mVM;
    SeamworkCoordinateConverting *mConverter;
    VNCConnection mConnection;
    VNCDecoder *mDecoder = nullptr;
    VNCDecodeCallbacks mDecoderCallbacks = {};
    _Region *mDamage = nullptr;
    _Region *mWindowDamage = nullptr;  // boxes not yet in mDamage, unordered and overlapping
    bool mOn = false;
    bool mUseSharedFramebuffer = true;
    bool mUseCursor = true;
    std::map<uint32, SeamworkWindow *> mDraggingWindows;
    _Region *mDragMoveRegion = nullptr;
    bool mResettingDrags = false;
    uint32 mLedState = 0;
    bool mZOrderDirty = false;
    std::set<uint32> mPendingRaises;
    std::list<uint32> mNewWindows;
    bool mShowBorders = false;
    bool mShowBadges = false;
    Color mBorderColor = kBorderColors[0];
    int32 mActiveDesktop = 0;
    int64 mLastDesktopSwitchTime = 0;
    bool mMultimonWarningShown = false;

private:
    void SetOn(bool on);
    void CheckCanEnter();
    void ReadBorderSettings();
    bool Connect(const utf::string &cfgPath);
    bool StartDecoder();
    bool SendVNCEncodings();
    bool SendVNCSetPixelFormat();
    void SendUpdateRequest();
    void SetDisplayMode(uint16 width, uint16 height, const VNCDecodePixelFormat *format,
                        uint32 bytesPerLine);
    void CloseSession();
    void OffNow();
    void OnVNCError(int32 code);
    void OnAsockError();
    void FillDecoderCallbacks();

    SeamworkWindow *FindWindow(uint32 id) const;
    void ConnectWindowRequests(SeamworkWindow *window, uint32 id);
    void ProcessNewWindowPath(uint32 id, const DynBuf &windowPath, const DynBuf &execPath);
    void GetGuestAppForWindow(const utf::string &windowPath, const utf::string &execPath,
                              uint32 id);
    void OnGuestAppFound(GuestApp *app, uint32 id);
    void OnGuestAppError(uint32 id);
    bool MatchPendingRaises();
    void AddPendingRaise(uint32 id);
    void RemovePendingRaise(uint32 id);
    void ClearPendingRaises();
    bool ShowNewWindows();
    void OnWindowDraggingChanged(uint32 id);
    void RecomputeDragMoveRegion();
    static void OnPendingRaisesExpired(void *clientData);
    static void OnDesktopRefresh(void *clientData);

    static void OnDataReceived(void *buf, int len, AsyncSocket *asock, void *clientData);
};

}  // namespace cui
