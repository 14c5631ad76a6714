// Drag and drop with guests of drag-and-drop version 3: messages on the VM's "rux/dnd" packet
// channel carry whole clipboards both ways. Until the guest reports a non-zero capability
// word, pointer positions go through the channel's mouse nodes, where the press and release
// that start and end a drag inside the guest are simulated too.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "cuiDnDRpc.h"
#include "cuiDnDTransport.h"
#include "dynbuf.h"
#include "utfString.h"

namespace cui::dnd {

class DnDRpcV3 : public DnDRpc, public sigc::trackable {
public:
    explicit DnDRpcV3(const utf::string &vmPath);
    // For tests: the protocol over a transport of the caller's.
    explicit DnDRpcV3(std::unique_ptr<DnDTransport> transport);
    ~DnDRpcV3() override;

    void UpdateDetWnd(bool show, uint32 windowId) override;
    void GHAcceptDrag(int32 x, int32 y) override;
    void GHFinish(DND_DROPEFFECT) override {}
    void GHPrivateDrop(int32 x, int32 y) override;
    void GHCancel(int32 x, int32 y) override;
    void HGDragEnter(const CPClipboard *clip) override;
    void HGDragStart(int32 x, int32 y) override;
    void HGCancel(int32 x, int32 y) override;
    void HGDrop(const CPClipboard *clip, int32 x, int32 y) override;
    void HGFileCopyDone(bool success, std::vector<uint8> &guestFileRoot) override;
    void UpdateMouse(int32 x, int32 y, bool down, bool buttonStateOnly) override;
    void GHDragOutside() override;

    // One whole message from the guest; what it does not act on is dropped.
    void OnRecvMsg(const uint8 *msg, size_t length);
    uint32 GetGuestCaps() const { return mGuestCaps; }

private:
    struct Arg {
        const void *data;
        size_t size;
    };

    // Silent when the message cannot be built or sent.
    void Send(uint32 cmd, std::initializer_list<Arg> args = {});
    void SendPos(uint32 cmd, int32 x, int32 y);
    void SendClipboard(uint32 cmd, const CPClipboard *clip);
    void UpdateMouseLegacy(int32 x, int32 y, bool down, bool buttonStateOnly);
    void SimulatePress(int32 x, int32 y);
    void SimulateClick(int32 x, int32 y);
    // args: the first two arguments, null where the message carries none.
    void HandleMsg(uint32 cmd, const DynBuf *const *args);

    uint32 mGuestCaps;
    std::unique_ptr<DnDTransport> mTransport;
    int32 mDropX;
    int32 mDropY;
};

}  // namespace cui::dnd
