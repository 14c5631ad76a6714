// Drag and drop with guests of drag-and-drop version 1 or 2, through the VM process's DUDO
// commands and a few plain nodes. Only file lists travel: a host drag's names go out with
// "dragStart" and "drop", a guest drag's names come back as the result of "acceptDrag", of
// which one is always outstanding.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cuiDnDRpc.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui::dnd {

class DnDRpcV2 : public DnDRpc, public sigc::trackable {
public:
    // The command queues, host to guest and guest to host.
    static const utf::string kHostToGuest;
    static const utf::string kGuestToHost;

    // A failed "acceptDrag" is replaced after this delay, so a failing peer cannot spin.
    static constexpr unsigned int kAcceptRetryMs = 1000;

    explicit DnDRpcV2(const utf::string &vmPath);
    ~DnDRpcV2() override;

    void GHAcceptDrag(int32 x, int32 y) override;
    void GHFinish(DND_DROPEFFECT effect) override;
    void GHPrivateDrop(int32, int32) override {}
    void GHCancel(int32 x, int32 y) override;
    void HGDragEnter(const CPClipboard *clip) override;
    void HGDragStart(int32 x, int32 y) override;
    void HGCancel(int32 x, int32 y) override;
    void HGDrop(const CPClipboard *clip, int32 x, int32 y) override;
    void HGFileCopyDone(bool, std::vector<uint8> &) override {}
    void UpdateMouse(int32 x, int32 y, bool down, bool buttonStateOnly) override;
    void GHDragOutside() override {}

    // The "data" of each "formatData" element of an "acceptDrag" result, in order, into
    // clip's file list: each element's names replace the ones before.
    static void SetGuestDragData(CPClipboard *clip, const std::vector<std::vector<uint8>> &data);

private:
    using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

    dudoLayout::rpc::Cmd NewCmd(const utf::string &queue, const char *op);
    // Writes the relative-name block of clip's file list; false without one.
    static bool WriteFileList(dudoLayout::rpc::Cmd &cmd, const CPClipboard *clip,
                              const char *format);
    void OnAcceptDragDone(CmdRef cmd);
    void OnAcceptDragFailed();
    void ReplaceAcceptDrag();
    void OnFeedbackChanged();

    dudo::Ctx mCtx;
    CPClipboard mClipboard;
    sigc::connection mAcceptRetry;
};

}  // namespace cui::dnd
