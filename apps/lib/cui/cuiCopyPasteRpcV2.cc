#include "cuiCopyPasteRpcV2.h"

#include <algorithm>
#include <string>

#include "cuiDnDFileList.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"

namespace cui::dnd {

namespace {

}  // namespace

const utf::string CopyPasteRpcV2::kHostToGuest("rux/dnd/hg/cmd/##/");
const utf::string CopyPasteRpcV2::kGuestToHost("rux/dnd/gh/cmd/##/");

CopyPasteRpcV2::CopyPasteRpcV2(const utf::string &vmPath) : mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vmPath);
    CPClipboard_Init(&mClipboard);
}

CopyPasteRpcV2::~CopyPasteRpcV2()
{
    CPClipboard_Destroy(&mClipboard);
}

dudoLayout::rpc::Cmd CopyPasteRpcV2::NewCmd(const utf::string &queue, const char *op)
{
    return GetRpcMgr()->NewCmd(mCtx->GetAbsPath("") + queue, op);
}

void CopyPasteRpcV2::SetRemoteClipboard(const CPClipboard *clip)
{
    void *buf = nullptr;
    size_t size = 0;
    try {
        if (CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &buf, &size)) {
            SendFileList(buf, size);
        }
        if (CPClipboard_GetItem(clip, CPFORMAT_TEXT, &buf, &size)) {
            SendText(buf, std::min(size, kMaxTextSize));
        }
    } catch (const dudo::Error &) {
        // The guest keeps its clipboard; the model has nothing to report.
    }
}

// An item shorter than the blocks it announces is not sent.
void CopyPasteRpcV2::SendFileList(const void *item, size_t size)
{
    uint64 totalSize = 0;
    std::string names;
    std::string paths;
    if (!DnDFileList::ReadBlocks(item, size, &totalSize, &names, &paths)) {
        return;
    }
    dudoLayout::rpc::Cmd cmd = NewCmd(kHostToGuest, "setCopyPasteFileList");
    cmd.In("localFileList/").SetBinary(paths.data(), paths.size());
    cmd.In("remoteFileList/").SetBinary(names.data(), names.size());
    cmd.In("localListLen/") = (unsigned int)paths.size();
    cmd.In("remoteListLen/") = (unsigned int)names.size();
    cmd.In("format/") = CPFORMAT_FILELIST;
    cmd.In("totalFileSizeStr/") = Format("%llu", (unsigned long long)totalSize);
    cmd->Invoke();
}

void CopyPasteRpcV2::SendText(const void *text, size_t size)
{
    dudoLayout::rpc::Cmd cmd = NewCmd(kHostToGuest, "setCopyPasteData");
    cmd.In("format/") = CPFORMAT_TEXT;
    cmd.In("data/").SetBinary(text, size);
    cmd.In("dataSize/") = (unsigned int)size;
    cmd->Invoke();
}

void CopyPasteRpcV2::GetRemoteClipboard()
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, "getCopyPasteData");
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &CopyPasteRpcV2::OnGetCopyPasteDataDone));
        cmd->Invoke();
    } catch (const dudo::Error &) {
        // No clipboard comes; the model's request lapses.
    }
}

void CopyPasteRpcV2::AddFormatData(CPClipboard *clip, int format, uint32 dataSize,
                                   const std::vector<uint8> &data)
{
    if (dataSize == 0 || data.empty()) {
        return;
    }
    if (format == CPFORMAT_TEXT) {
        std::vector<uint8> text(data);
        text.push_back('\0');
        CPClipboard_SetItem(clip, CPFORMAT_TEXT, text.data(), text.size());
    } else if (format == CPFORMAT_FILELIST) {
        DnDFileList::SetGuestNames(clip, data);
    }
}

void CopyPasteRpcV2::OnGetCopyPasteDataDone(CmdRef cmd)
{
    CPClipboard_Clear(&mClipboard);
    try {
        dudo::ProxyContext elements = cmd->Out("formatData/#/");
        for (dudo::ChildIterator it = elements.Iterate(); it.IsValid(); ++it) {
            int format = cmd->Out(*it + "format/");
            unsigned int dataSize = cmd->Out(*it + "dataSize/");
            AddFormatData(&mClipboard, format, dataSize, cmd->Out(*it + "data/").GetBinary());
        }
    } catch (const dudo::Error &) {
        return;  // the partial clipboard waits for the next result
    }
    clipboardReceived.emit(&mClipboard);
}

}  // namespace cui::dnd
