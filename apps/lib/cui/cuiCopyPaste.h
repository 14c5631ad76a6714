// Copy and paste between the host and one VM's guest: the host clipboard goes to the guest,
// the guest's comes back through remoteClipboardChanged, and the files a clipboard names are
// copied through the VM's file transfer. The protocol object follows the guest's copy/paste
// version (2 or 3; none otherwise).
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "cpClipboard.h"
#include "cuiCopyPasteRpc.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

class DnDFileTransfer;

namespace cui {
class VMGuest;
class VMStatus;
}  // namespace cui

namespace cui::dnd {

class CopyPasteBase {
public:
    virtual ~CopyPasteBase() = default;

    // A clipboard arrived from the guest; valid during the emission only.
    sigc::signal<void, const CPClipboard *> remoteClipboardChanged;

    virtual bool SetRemoteClipboard(const CPClipboard *clip) = 0;
    virtual bool GetRemoteClipboard() = 0;
    virtual bool IsCopyPasteAllowed() = 0;
    virtual utf::string GetFiles(const DoneSlot &onDone, const AbortSlot &onAbort,
                                 const utf::string &stagingDir) = 0;
};

class CopyPaste : public CopyPasteBase, public virtual sigc::trackable {
public:
    enum State { kNoProtocol = 0, kReady = 1, kAwaitingClipboard = 2 };
    // A request for the guest's clipboard counts as pending for this long.
    static constexpr VmTimeType kRequestWindowUs = 20000000;

    CopyPaste(VMGuest *guest, VMStatus *status, DnDFileTransfer *fileTransfer,
              const utf::string &vmPath);
    ~CopyPaste() override;

    bool SetRemoteClipboard(const CPClipboard *clip) override;
    bool GetRemoteClipboard() override;
    bool IsCopyPasteAllowed() override;
    // Starts copying the files of the stored clipboard into a staging directory; the one
    // used, or empty.
    utf::string GetFiles(const DoneSlot &onDone, const AbortSlot &onAbort,
                         const utf::string &stagingDir) override;
    void AddBlock(const char *stagingDir);
    void RemoveBlock(const char *stagingDir);

    int GetState() const { return mState; }

    sigc::signal<void> destroyed;

protected:
    // Microseconds since the epoch; tests put the clock where they need it.
    virtual VmTimeType Now();

    // Completion and abort of the transfer that answers one guest request for host files;
    // answered is shared by both so that the request gets exactly one report.
    void OnSendFilesDone(std::shared_ptr<bool> answered);
    void OnSendFilesAbort(bool cancelled, const Error &error, std::shared_ptr<bool> answered);

private:
    void OnVersionChanged();
    void SetState(int state);
    bool RequestPending();
    void OnGetRemoteClipboardDone(const CPClipboard *clip);
    void OnRequestFiles(std::vector<uint8> guestFileRoot);
    void ReportFilesSent(bool success, const std::shared_ptr<bool> &answered);
    // The value of a guest or status read, or fallback (logged) when its node is not a number.
    template <typename Read>
    auto ReadOr(const char *what, Read read, decltype(read()) fallback);

    int mState;
    VMGuest *mGuest;
    VMStatus *mStatus;
    utf::string mVMPath;
    std::unique_ptr<CopyPasteRpc> mRpc;
    DnDFileTransfer *mFileTransfer;
    CPClipboard mClipboard;
    VmTimeType mStateTime;
    uint32 mVersion;
};

}  // namespace cui::dnd
