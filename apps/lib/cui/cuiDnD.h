// Drag and drop between the host and one VM's guest, both ways. Host to guest: a host drag
// over the console is handed to the guest, the pointer follows it and the dropped files go
// into the guest through the VM's file transfer. Guest to host: when the pointer leaves the
// console with the button down the guest is asked for its drag, the user interface drags
// the guest's clipboard on the host and a drop there has the guest's files copied into a
// staging directory. The protocol object follows the guest's drag-and-drop version (1 or 2:
// DUDO commands, 3: messages; none otherwise).
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <string>
#include <vector>

#include "cpClipboard.h"
#include "cuiDnDRpc.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

class DnDFileTransfer;

namespace cui {
class MKS;
class VM;
class VMGuest;
class VMStatus;
}  // namespace cui

// The model as the user interface's drag adapter sees it. Pointer arguments of signals are
// valid during the emission only.
class DnDBase {
public:
    virtual ~DnDBase() = default;

    // A guest drag reached the host; its clipboard.
    sigc::signal<void, const CPClipboard *> ghDragEnter;
    sigc::signal<void> ghUngrabRequested;
    // Declared for the adapter; this model never emits them.
    sigc::signal<void, bool, std::vector<uint8>> unused3;
    sigc::signal<void> unused4;
    sigc::signal<void> unused5;
    sigc::signal<void, const CPClipboard *, std::string> unused6;
    // The effect the guest reports for the host drag over it.
    sigc::signal<void, DND_DROPEFFECT> hgFeedback;
    sigc::signal<void, bool, int, int> unused8;
    sigc::signal<void, bool, uint32, bool> unused9;
    sigc::signal<void, int32, int32> unused10;
    // A drag ended without completing.
    sigc::signal<void> dragCancelled;
    sigc::signal<void> disconnected;
    sigc::signal<void> connected;
    sigc::signal<void, int32, int32> unused14;
    sigc::signal<void> unused15;
    sigc::signal<void> unused16;

    virtual void SourceUpdateDetWnd(bool /*show*/, uint32 /*windowId*/) {}
    virtual void DragLeave(int32 x, int32 y) = 0;
    virtual void SourceCancel() = 0;
    virtual void SourceDrop(DND_DROPEFFECT effect) = 0;
    virtual void TargetDragEnter(const CPClipboard *clip) = 0;
    virtual void TargetMouseUpdate(int32 x, int32 y, bool down) = 0;
    virtual void TargetIdle() = 0;
    virtual void TargetCancel() = 0;
    virtual void TargetDrop(const CPClipboard *clip, int32 x, int32 y) = 0;
    virtual bool IsDnDAllowed() = 0;
    virtual utf::string GetDUDOPath() = 0;
};

namespace cui::dnd {

class DnD : public DnDBase, public virtual sigc::trackable {
public:
    enum State {
        kDisconnected = 0,
        kReady = 1,
        kHGEntered = 2,   // the host drag entered; the guest was told
        kHGStarting = 3,  // the guest gave the position; the drag start was sent
        kHGDragging = 4,  // over the guest; a drop is possible
        kGHQuerying = 5,  // the pointer left with the button down; the guest was asked
        kGHDragging = 7,  // the guest's drag is over the host
        kGHOverConsole = 8,
    };
    // A second query is not sent this soon after the first.
    static constexpr VmTimeType kQueryHoldUs = 2000000;
    // Attempts to leave the console this soon after a guest drag reached the host are ignored.
    static constexpr VmTimeType kLeaveHoldUs = 500000;

    explicit DnD(VM &vm);
    // The VM's guest and status aspects as the caller gives them.
    DnD(VM &vm, VMGuest *guest, VMStatus *status);
    ~DnD() override;

    void SourceUpdateDetWnd(bool show, uint32 windowId) override;
    void DragLeave(int32 x, int32 y) override;
    void SourceCancel() override;
    void SourceDrop(DND_DROPEFFECT effect) override;
    void TargetDragEnter(const CPClipboard *clip) override;
    void TargetMouseUpdate(int32 x, int32 y, bool down) override;
    void TargetIdle() override {}
    void TargetCancel() override;
    void TargetDrop(const CPClipboard *clip, int32 x, int32 y) override;
    bool IsDnDAllowed() override;
    utf::string GetDUDOPath() override { return mVMPath; }
    VM &GetVM() const { return *mVM; }

    // The staging directory the guest's files of the current drag are copied into, or empty.
    utf::string SourceSetDropDestination(const DoneSlot &onDone, const AbortSlot &onAbort,
                                         const utf::string &destination);
    bool IsDragIdle() const;
    void AddBlock(const utf::string &stagingDir);
    void RemoveBlock(const utf::string &stagingDir);
    utf::string GetStagingDir();

    int GetState() const { return mState; }
    // The protocol object of the moment, or null.
    DnDRpc *GetRpc() const { return mRpc.get(); }

protected:
    // Microseconds since the epoch; tests put the clock where they need it.
    virtual VmTimeType Now();

private:
    void OnVersionChanged();
    void OnMKSChanged();
    void Connect();
    void Disconnect();
    void Reset();
    bool IsBusy();
    bool IsConnected() const;
    void SetButtonDownUngrab(bool allow);
    void ClearGHUngrab();
    void StartQuery(int32 x, int32 y);

    void OnGHDragEntered(const CPClipboard *clip);
    void OnGHCancelled();
    void OnHGDragEnterDone(int32 x, int32 y);
    void OnHGDragStarted();
    void OnHGFeedback(DND_DROPEFFECT effect);
    void OnHGFilesRequested(std::vector<uint8> guestFileRoot);
    void OnHGFilesSent(std::vector<uint8> guestFileRoot, std::shared_ptr<bool> answered);
    void OnHGFilesAborted(bool cancelled, const Error &error, std::vector<uint8> guestFileRoot,
                          std::shared_ptr<bool> answered);
    void ReportFilesSent(bool success, std::vector<uint8> &guestFileRoot,
                         const std::shared_ptr<bool> &answered);
    void OnAttemptUngrab();
    void OnGHUngrab();
    void OnGrabStateChanged();

    int mState;
    VM *mVM;
    VMGuest *mGuest;
    VMStatus *mStatus;
    MKS *mMKS;
    utf::string mVMPath;
    std::unique_ptr<DnDRpc> mRpc;
    DnDFileTransfer *mFileTransfer;
    uint32 mVersion;
    CPClipboard mClipboard;
    int32 mLastX, mLastY;
    int32 mDragX, mDragY;
    VmTimeType mStateTime;
    bool mLeavePending;
    std::vector<sigc::connection> mHandles;
};

}  // namespace cui::dnd
