#include "cuiDnDRpcV3.h"

#include <string.h>

#include "dndMsg.h"
#include "log.h"

namespace cui::dnd {

namespace {

// What the host speaks: its protocol level and its one capability.
const uint32 kHostLevel = 3;
const uint32 kHostCaps = 1;
// Feedback that names no effect.
const DND_DROPEFFECT kNoEffect = 0x80000000;

// The 4-byte value of arg; false for any other size.
bool Word(const DynBuf *arg, uint32 *value)
{
    if (arg == nullptr || arg->size != sizeof *value) {
        return false;
    }
    memcpy(value, arg->data, sizeof *value);
    return true;
}

}  // namespace

DnDRpcV3::DnDRpcV3(const utf::string &vmPath)
    : DnDRpcV3(std::make_unique<DnDTransportDUDO>(vmPath + "rux/dnd"))
{
}

DnDRpcV3::DnDRpcV3(std::unique_ptr<DnDTransport> transport)
    : mGuestCaps(0), mTransport(std::move(transport)), mDropX(-1), mDropY(-1)
{
    mTransport->msgReceived.connect(sigc::mem_fun(*this, &DnDRpcV3::OnRecvMsg));
    Send(DND_CMD_HOST_CAPS, {{&kHostLevel, 4}, {&kHostCaps, 4}});
}

DnDRpcV3::~DnDRpcV3() = default;

void DnDRpcV3::Send(uint32 cmd, std::initializer_list<Arg> args)
{
    DnDMsg msg;
    DynBuf buf;
    DnDMsg_Init(&msg);
    DynBuf_Init(&buf);
    DnDMsg_SetCmd(&msg, cmd);
    bool built = true;
    for (const Arg &arg : args) {
        built = built && DnDMsg_AppendArg(&msg, arg.data, arg.size);
    }
    if (built && DnDMsg_Serialize(&msg, &buf)) {
        mTransport->SendMsg(reinterpret_cast<const uint8 *>(buf.data), buf.size, DoneSlot(),
                            AbortSlot());
    }
    DynBuf_Destroy(&buf);
    DnDMsg_Destroy(&msg);
}

void DnDRpcV3::SendPos(uint32 cmd, int32 x, int32 y)
{
    Send(cmd, {{&x, sizeof x}, {&y, sizeof y}});
}

void DnDRpcV3::SendClipboard(uint32 cmd, const CPClipboard *clip)
{
    DynBuf serialised;
    DynBuf_Init(&serialised);
    if (CPClipboard_Serialize(clip, &serialised)) {
        Send(cmd, {{serialised.data, serialised.size}});
    }
    DynBuf_Destroy(&serialised);
}

void DnDRpcV3::UpdateMouseLegacy(int32 x, int32 y, bool down, bool buttonStateOnly)
{
    if (mGuestCaps != 0) {
        return;
    }
    auto *dudo = dynamic_cast<DnDTransportDUDO *>(mTransport.get());
    if (dudo == nullptr) {
        Log("%s: invalid transport class\n", "UpdateMouseLegacy");
        return;
    }
    dudo->UpdateMouse(x, y, down ? 1 : 0, buttonStateOnly);
}

void DnDRpcV3::SimulatePress(int32 x, int32 y)
{
    UpdateMouseLegacy(x, y, true, false);
}

void DnDRpcV3::SimulateClick(int32 x, int32 y)
{
    UpdateMouseLegacy(x, y, true, false);
    UpdateMouseLegacy(x, y, false, false);
}

void DnDRpcV3::UpdateDetWnd(bool show, uint32 windowId)
{
    uint8 flag = show ? 1 : 0;
    Send(DND_CMD_UPDATE_DET_WND, {{&flag, 1}, {&windowId, sizeof windowId}});
}

void DnDRpcV3::GHAcceptDrag(int32 x, int32 y)
{
    SendPos(DND_CMD_GH_ACCEPT_DRAG, x, y);
    SimulatePress(x, y);
}

void DnDRpcV3::GHPrivateDrop(int32 x, int32 y)
{
    if (mGuestCaps == 0) {
        GHCancel(x, y);
    } else {
        SendPos(DND_CMD_GH_PRIVATE_DROP, x, y);
    }
}

void DnDRpcV3::GHCancel(int32 x, int32 y)
{
    SimulateClick(x, y);
    Send(DND_CMD_GH_CANCEL);
}

void DnDRpcV3::HGDragEnter(const CPClipboard *clip)
{
    SendClipboard(DND_CMD_HG_DRAG_ENTER, clip);
}

void DnDRpcV3::HGDragStart(int32 x, int32 y)
{
    SimulatePress(x, y);
    Send(DND_CMD_HG_DRAG_START);
}

void DnDRpcV3::HGCancel(int32 x, int32 y)
{
    SimulateClick(x, y);
    Send(DND_CMD_HG_CANCEL);
}

// With files the guest's request for them releases the button, at this position.
void DnDRpcV3::HGDrop(const CPClipboard *clip, int32 x, int32 y)
{
    mDropX = x;
    mDropY = y;
    if (!CPClipboard_ItemExists(clip, CPFORMAT_FILELIST)) {
        SimulateClick(x, y);
    }
    SendClipboard(DND_CMD_HG_DROP, clip);
}

void DnDRpcV3::HGFileCopyDone(bool success, std::vector<uint8> &guestFileRoot)
{
    uint8 flag = success ? 1 : 0;
    Send(DND_CMD_HG_FILE_COPY_DONE, {{&flag, 1}, {guestFileRoot.data(), guestFileRoot.size()}});
}

void DnDRpcV3::UpdateMouse(int32 x, int32 y, bool down, bool buttonStateOnly)
{
    if (mGuestCaps == 0) {
        UpdateMouseLegacy(x, y, down, buttonStateOnly);
    } else if (!buttonStateOnly) {
        SendPos(DND_CMD_HG_MOUSE, x, y);
    }
}

void DnDRpcV3::GHDragOutside()
{
    if (mGuestCaps != 0) {
        Send(DND_CMD_GH_DRAG_OUTSIDE);
    }
}

void DnDRpcV3::OnRecvMsg(const uint8 *bytes, size_t length)
{
    DnDMsg msg;
    DnDMsg_Init(&msg);
    if (DnDMsg_UnserializeHeader(&msg, bytes, length) == DNDMSG_SUCCESS &&
        DnDMsg_UnserializeArgs(&msg, bytes + DNDMSG_HEADERSIZE_V3, length - DNDMSG_HEADERSIZE_V3) ==
            DNDMSG_SUCCESS) {
        const DynBuf *args[2] = {};
        for (uint32 i = 0; i < 2 && i < DnDMsg_NumArgs(&msg); i++) {
            args[i] = DnDMsg_GetArg(&msg, i);
        }
        HandleMsg(DnDMsg_GetCmd(&msg), args);
    }
    DnDMsg_Destroy(&msg);
}

void DnDRpcV3::HandleMsg(uint32 cmd, const DynBuf *const *args)
{
    const void *data = args[0] != nullptr ? args[0]->data : nullptr;
    size_t size = args[0] != nullptr ? args[0]->size : 0;
    uint32 first = 0;
    uint32 second = 0;
    switch (cmd) {
        case DND_CMD_GH_DRAG_ENTER: {
            CPClipboard clip;
            CPClipboard_Init(&clip);
            if (CPClipboard_Unserialize(&clip, data, size)) {
                ghDragEntered.emit(&clip);
            }
            CPClipboard_Destroy(&clip);
            break;
        }
        case DND_CMD_GH_CANCELLED:
            ghCancelled.emit();
            break;
        case DND_CMD_HG_DRAG_ENTER_DONE:
            if (Word(args[0], &first) && Word(args[1], &second)) {
                hgDragEnterDone.emit((int32)first, (int32)second);
            }
            break;
        case DND_CMD_HG_DRAG_START_DONE:
            hgDragStarted.emit();
            break;
        case DND_CMD_HG_FEEDBACK:
            hgFeedback.emit(Word(args[0], &first) ? first : kNoEffect);
            break;
        case DND_CMD_HG_REQUEST_FILES: {
            const uint8 *root = static_cast<const uint8 *>(data);
            std::vector<uint8> guestFileRoot(root, root + size);
            SimulateClick(mDropX, mDropY);
            hgFilesRequested.emit(guestFileRoot);
            break;
        }
        case DND_CMD_GUEST_CAPS:
            if (Word(args[0], &first) && Word(args[1], &second)) {
                mGuestCaps = second;
            }
            break;
        default:
            break;
    }
}

}  // namespace cui::dnd
