// Copy/paste with guests of copy/paste version 2, through the VM process's DUDO commands:
// the host clipboard goes out as "setCopyPasteFileList" and "setCopyPasteData", the guest's
// is fetched with "getCopyPasteData". Only text (slot 1) and the file list (slot 2) travel;
// the VM process takes the host files from the file list itself.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cuiCopyPasteRpc.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui::dnd {

class CopyPasteRpcV2 : public CopyPasteRpc, public sigc::trackable {
public:
    // The command queues, host to guest and guest to host.
    static const utf::string kHostToGuest;
    static const utf::string kGuestToHost;

    // Longest text sent in one command.
    static constexpr size_t kMaxTextSize = 65436;

    explicit CopyPasteRpcV2(const utf::string &vmPath);
    ~CopyPasteRpcV2() override;

    void GetRemoteClipboard() override;
    void SetRemoteClipboard(const CPClipboard *clip) override;
    void SendFilesDone(bool) override {}
    void ClipboardIgnored() override {}

    // One element of a "getCopyPasteData" result into clip: text (format 1) gains a NUL, a
    // guest name list (format 2) becomes a file list; dataSize 0, empty data and other
    // formats add nothing.
    static void AddFormatData(CPClipboard *clip, int format, uint32 dataSize,
                              const std::vector<uint8> &data);

private:
    using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

    dudoLayout::rpc::Cmd NewCmd(const utf::string &queue, const char *op);
    void SendFileList(const void *item, size_t size);
    void SendText(const void *text, size_t size);
    void OnGetCopyPasteDataDone(CmdRef cmd);

    dudo::Ctx mCtx;
    CPClipboard mClipboard;
};

}  // namespace cui::dnd
