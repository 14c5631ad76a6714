#include "cuiCopyPasteRpcV3.h"

#include <vector>

namespace cui::dnd {

CopyPasteRpcV3::CopyPasteRpcV3(const utf::string &vmPath)
    : CopyPasteRpcV3(std::make_unique<DnDTransportDUDO>(vmPath + "rux/copypaste"))
{
}

CopyPasteRpcV3::CopyPasteRpcV3(std::unique_ptr<DnDTransport> transport)
    : mTransport(std::move(transport))
{
    mTransport->msgReceived.connect(sigc::mem_fun(*this, &CopyPasteRpcV3::OnRecvMsg));
}

CopyPasteRpcV3::~CopyPasteRpcV3() = default;

void CopyPasteRpcV3::Send(uint32 cmd, const void *arg, size_t argSize, bool hasArg)
{
    DnDMsg msg;
    DynBuf buf;
    DnDMsg_Init(&msg);
    DynBuf_Init(&buf);
    DnDMsg_SetCmd(&msg, cmd);
    if ((!hasArg || DnDMsg_AppendArg(&msg, arg, argSize)) && DnDMsg_Serialize(&msg, &buf)) {
        mTransport->SendMsg(reinterpret_cast<const uint8 *>(buf.data), buf.size, DoneSlot(),
                            AbortSlot());
    }
    DynBuf_Destroy(&buf);
    DnDMsg_Destroy(&msg);
}

void CopyPasteRpcV3::GetRemoteClipboard()
{
    Send(CP_CMD_REQUEST_CLIPBOARD, nullptr, 0, false);
}

void CopyPasteRpcV3::SetRemoteClipboard(const CPClipboard *clip)
{
    DynBuf serialised;
    DynBuf_Init(&serialised);
    if (CPClipboard_Serialize(clip, &serialised)) {
        Send(CP_CMD_HOST_CLIPBOARD, serialised.data, serialised.size, true);
    }
    DynBuf_Destroy(&serialised);
}

void CopyPasteRpcV3::SendFilesDone(bool success)
{
    uint8 sent = success ? 1 : 0;
    Send(CP_CMD_FILES_SENT, &sent, 1, true);
}

void CopyPasteRpcV3::OnRecvMsg(const uint8 *bytes, size_t length)
{
    DnDMsg msg;
    DnDMsg_Init(&msg);
    if (DnDMsg_UnserializeHeader(&msg, bytes, length) != DNDMSG_SUCCESS ||
        DnDMsg_UnserializeArgs(&msg, bytes + DNDMSG_HEADERSIZE_V3, length - DNDMSG_HEADERSIZE_V3) !=
            DNDMSG_SUCCESS) {
        DnDMsg_Destroy(&msg);
        return;
    }
    uint32 cmd = DnDMsg_GetCmd(&msg);
    DynBuf *arg = DnDMsg_NumArgs(&msg) > 0 ? DnDMsg_GetArg(&msg, 0) : nullptr;
    if (arg != nullptr && cmd == CP_CMD_GUEST_CLIPBOARD) {
        CPClipboard clip;
        CPClipboard_Init(&clip);
        if (CPClipboard_Unserialize(&clip, arg->data, arg->size)) {
            clipboardReceived.emit(&clip);
        }
        CPClipboard_Destroy(&clip);
    } else if (arg != nullptr && cmd == CP_CMD_REQUEST_FILES) {
        const uint8 *root = reinterpret_cast<const uint8 *>(arg->data);
        filesRequested.emit(std::vector<uint8>(root, root + arg->size));
    }
    DnDMsg_Destroy(&msg);
}

}  // namespace cui::dnd
