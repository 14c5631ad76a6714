#include "cuiCopyPaste.h"

#include "cuiCopyPasteRpcV2.h"
#include "cuiCopyPasteRpcV3.h"
#include "cuiDnDFileList.h"
#include "cuiDnDFileTransfer.h"
#include "cuiDnDRead.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "hostinfo.h"
#include "log.h"

namespace cui::dnd {

namespace {

// The stored clipboard's file list; false when it has none or it does not parse.
bool StoredFileList(const CPClipboard *clip, DnDFileList *list)
{
    void *item = nullptr;
    size_t size = 0;
    return CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &item, &size) &&
           list->FromCPClipboard(item, size);
}

void Refuse(const AbortSlot &onAbort, const char *text)
{
    CallAbort(onAbort, true, Error(text));
}

}  // namespace

template <typename Read>
auto CopyPaste::ReadOr(const char *what, Read read, decltype(read()) fallback)
{
    return dnd::ReadOr("CopyPaste", what, read, fallback);
}

CopyPaste::CopyPaste(VMGuest *guest, VMStatus *status, DnDFileTransfer *fileTransfer,
                     const utf::string &vmPath)
    : mState(kNoProtocol),
      mGuest(guest),
      mStatus(status),
      mVMPath(vmPath),
      mFileTransfer(fileTransfer),
      mStateTime(0),
      mVersion(0)
{
    CPClipboard_Init(&mClipboard);
    mGuest->copyPasteVersionChanged.connect(sigc::mem_fun(*this, &CopyPaste::OnVersionChanged));
    OnVersionChanged();
}

CopyPaste::~CopyPaste()
{
    destroyed.emit();
    destroyed.clear();
    mRpc.reset();
    CPClipboard_Destroy(&mClipboard);
}

VmTimeType CopyPaste::Now()
{
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

void CopyPaste::SetState(int state)
{
    mState = state;
    mStateTime = Now();
}

bool CopyPaste::RequestPending()
{
    VmTimeType elapsed = Now() - mStateTime;
    return elapsed < kRequestWindowUs;
}

void CopyPaste::OnVersionChanged()
{
    uint32 version = ReadOr(
        "the copy/paste version", [this] { return mGuest->GetCopyPasteVersion(); }, 0u);
    if (version == mVersion) {
        return;
    }
    mVersion = version;
    mRpc.reset();
    SetState(kNoProtocol);
    CPClipboard_Clear(&mClipboard);
    if (version == 2) {
        mRpc = std::make_unique<CopyPasteRpcV2>(mVMPath);
    } else if (version == 3) {
        mRpc = std::make_unique<CopyPasteRpcV3>(mVMPath);
    } else {
        return;
    }
    mRpc->clipboardReceived.connect(sigc::mem_fun(*this, &CopyPaste::OnGetRemoteClipboardDone));
    mRpc->filesRequested.connect(sigc::mem_fun(*this, &CopyPaste::OnRequestFiles));
    SetState(kReady);
}

bool CopyPaste::IsCopyPasteAllowed()
{
    if (ReadOr(
            "the copy isolation setting", [this] { return mStatus->GetCopyDisable(); }, false) ||
        ReadOr(
            "the paste isolation setting", [this] { return mStatus->GetPasteDisable(); }, false)) {
        return false;
    }
    return ReadOr(
        "the copy/paste capability", [this] { return mGuest->GetCanCopyPaste(); }, false);
}

bool CopyPaste::SetRemoteClipboard(const CPClipboard *clip)
{
    if (!mRpc || mState == kNoProtocol) {
        return false;
    }
    if (mState == kAwaitingClipboard) {
        if (RequestPending()) {
            return false;
        }
        SetState(kReady);
    }
    if (!IsCopyPasteAllowed() ||
        ReadOr(
            "the transfer flag", [this] { return mFileTransfer->IsTransferring(); }, false)) {
        return false;
    }
    mRpc->SetRemoteClipboard(clip);
    CPClipboard_Copy(&mClipboard, clip);
    return true;
}

bool CopyPaste::GetRemoteClipboard()
{
    if (!mRpc || mState == kNoProtocol || !IsCopyPasteAllowed()) {
        return false;
    }
    if (mState == kAwaitingClipboard && RequestPending()) {
        return false;
    }
    SetState(kAwaitingClipboard);
    mRpc->GetRemoteClipboard();
    return true;
}

void CopyPaste::OnGetRemoteClipboardDone(const CPClipboard *clip)
{
    if (mState != kAwaitingClipboard || !RequestPending()) {
        if (mRpc) {
            SetState(kReady);
            mRpc->ClipboardIgnored();
        }
        return;
    }
    if (!CPClipboard_IsChanged(clip)) {
        SetState(kReady);
        return;
    }
    CPClipboard_Copy(&mClipboard, clip);
    if (!ReadOr(
            "the guest-to-host file capability",
            [this] { return mStatus->GetDnDGuestHostCapable(); }, false)) {
        CPClipboard_ClearItem(&mClipboard, CPFORMAT_FILELIST);
    }
    SetState(kReady);
    remoteClipboardChanged.emit(&mClipboard);
}

void CopyPaste::OnRequestFiles(std::vector<uint8> guestFileRoot)
{
    DnDFileList list;
    bool refused =
        ReadOr(
            "the transfer flag", [this] { return mFileTransfer->IsTransferring(); }, false) ||
        mState == kNoProtocol || !StoredFileList(&mClipboard, &list);
    auto answered = std::make_shared<bool>(false);
    if (!refused) {
        refused = !mFileTransfer->SendFiles(
            list, guestFileRoot,
            sigc::bind(sigc::mem_fun(*this, &CopyPaste::OnSendFilesDone), answered),
            sigc::bind(sigc::mem_fun(*this, &CopyPaste::OnSendFilesAbort), answered));
    }
    if (refused) {
        ReportFilesSent(false, answered);
    }
}

void CopyPaste::OnSendFilesDone(std::shared_ptr<bool> answered)
{
    ReportFilesSent(true, answered);
}

void CopyPaste::OnSendFilesAbort(bool, const Error &, std::shared_ptr<bool> answered)
{
    ReportFilesSent(false, answered);
}

// The protocol of the moment reports; with none (the guest lost copy and paste) there is
// nobody to tell.
void CopyPaste::ReportFilesSent(bool success, const std::shared_ptr<bool> &answered)
{
    if (*answered) {
        return;
    }
    *answered = true;
    if (mRpc) {
        mRpc->SendFilesDone(success);
    }
}

utf::string CopyPaste::GetFiles(const DoneSlot &onDone, const AbortSlot &onAbort,
                                const utf::string &stagingDir)
{
    if (mState == kNoProtocol || (mState == kAwaitingClipboard && RequestPending())) {
        Refuse(onAbort, "Invalid state.");
        return utf::string();
    }
    if (ReadOr(
            "the transfer flag", [this] { return mFileTransfer->IsTransferring(); }, false)) {
        Refuse(onAbort, "Transferring Files");
        return utf::string();
    }
    utf::string dir = mFileTransfer->GetStagingDir(stagingDir);
    if (dir.empty()) {
        return dir;
    }
    DnDFileList list;
    if (!StoredFileList(&mClipboard, &list)) {
        Refuse(onAbort, "No files to transfer.");
        return utf::string();
    }
    mFileTransfer->GetData(list, false, dir, onDone, onAbort);
    return dir;
}

void CopyPaste::AddBlock(const char *stagingDir)
{
    mFileTransfer->AddBlock(stagingDir);
}

void CopyPaste::RemoveBlock(const char *stagingDir)
{
    mFileTransfer->RemoveBlock(stagingDir);
}

}  // namespace cui::dnd
