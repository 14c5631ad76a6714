#include "cuiDnDTransport.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "hostinfo.h"
#include "log.h"

namespace cui::dnd {

namespace {

// Frees a packet made by lib/dnd when it goes out of scope.
struct PacketHolder {
    DnDTransportPacketHeader *packet = nullptr;
    ~PacketHolder() { free(packet); }
};

}  // namespace

const utf::string DnDTransportDUDO::kHostToGuest("hg/cmd/##/");
const utf::string DnDTransportDUDO::kGuestToHost("gh/cmd/##/");

DnDTransportDUDO::DnDTransportDUDO(const utf::string &channelPath)
    : mCtx(NewCtx()), mSeqNum(1), mArmingRetry(false)
{
    DnDTransportBuffer_Init(&mSendBuf);
    DnDTransportBuffer_Init(&mRecvBuf);
    mCtx->SetCurrentPath(channelPath);
    InitRecvMsg();
}

DnDTransportDUDO::~DnDTransportDUDO()
{
    mRecvRetry.disconnect();
    DnDTransportBuffer_Reset(&mSendBuf);
    DnDTransportBuffer_Reset(&mRecvBuf);
}

VmTimeType DnDTransportDUDO::Now()
{
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

void DnDTransportDUDO::InitRecvMsg()
{
    mRecvRetry.disconnect();
    AbortSlot onFailure = MakeLoggingAbortSlot(
        "InitRecvMsg: %s\n", sigc::mem_fun(*this, &DnDTransportDUDO::OnRecvFailed));
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mCtx->GetAbsPath(kGuestToHost), "recv");
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &DnDTransportDUDO::OnRecvPacket));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(onFailure));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        Log("InitRecvMsg: %s\n", e.what());
        OnRecvFailed(false, Error(e.what()));
    }
}

// The channel must keep listening, but never in a tight loop against a failing peer.
// A scheduler that runs the retry at once must not recurse through a failing build.
void DnDTransportDUDO::OnRecvFailed(bool, const Error &)
{
    if (mArmingRetry || mRecvRetry.connected()) {
        return;
    }
    mArmingRetry = true;
    mRecvRetry =
        ScheduleCallback(sigc::mem_fun(*this, &DnDTransportDUDO::InitRecvMsg), kRecvRetryMs);
    mArmingRetry = false;
}

bool DnDTransportDUDO::SendPacket(const DnDTransportPacketHeader *packet, size_t length,
                                  const AbortSlot &abort, const DoneSlot &done)
{
    if (length == 0 || length > DND_MAX_TRANSPORT_PACKET_SIZE) {
        return false;
    }
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mCtx->GetAbsPath(kHostToGuest), "send");
        cmd.In("data/").SetBinary(packet, length);
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(
            MakeCmdErrorSlot(MakeLoggingAbortSlot("SendPacket: %s\n", AbortSlot())));
        cmd->Invoke();
        return true;
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
        return false;
    }
}

bool DnDTransportDUDO::SendMsg(const uint8 *msg, size_t length, const DoneSlot &, const AbortSlot &)
{
    if (length > DND_MAX_TRANSPORT_MSG_SIZE) {
        return false;
    }
    PacketHolder out;
    size_t packetSize = 0;
    if (length <= DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE) {
        packetSize = DnDTransport_MakeSinglePacket(msg, length, mSeqNum, &out.packet);
    } else {
        VmTimeType sinceCut = Now() - (VmTimeType)mSendBuf.lastUpdateTime;
        if (mSendBuf.buffer != nullptr && sinceCut < kLongMsgHoldUs) {
            return false;
        }
        DnDTransportBuffer_Set(&mSendBuf, msg, length, mSeqNum);
        packetSize = DnDTransportBuffer_GetNextPacket(&mSendBuf, &out.packet);
    }
    mSeqNum++;
    if (packetSize == 0) {
        return false;
    }
    return SendPacket(out.packet, packetSize, AbortSlot(), DoneSlot());
}

void DnDTransportDUDO::OnRecvPacket(CmdRef cmd)
{
    std::vector<uint8> packet;
    try {
        packet = cmd->Out("data/").GetBinary();
    } catch (const dudo::Error &) {
        // An unreadable result is an empty packet.
    }
    InitRecvMsg();
    HandlePacket(packet.data(), packet.size());
}

void DnDTransportDUDO::HandlePacket(const uint8 *packet, size_t length)
{
    if (length == 0 || length > DND_MAX_TRANSPORT_PACKET_SIZE ||
        length < DND_TRANSPORT_PACKET_HEADER_SIZE) {
        return;
    }
    DnDTransportPacketHeader header;
    memcpy(&header, packet, DND_TRANSPORT_PACKET_HEADER_SIZE);
    if (length != (uint64)header.payloadSize + DND_TRANSPORT_PACKET_HEADER_SIZE) {
        return;
    }
    switch (header.type) {
        case DND_TRANSPORT_PACKET_TYPE_SINGLE:
            if (header.payloadSize == header.totalSize) {
                msgReceived.emit(packet + DND_TRANSPORT_PACKET_HEADER_SIZE, header.payloadSize);
            }
            break;
        case DND_TRANSPORT_PACKET_TYPE_REQUEST:
            OnRequestPacket(&header);
            break;
        case DND_TRANSPORT_PACKET_TYPE_PAYLOAD:
            OnPayloadPacket(packet, length);
            break;
        default:
            break;
    }
}

void DnDTransportDUDO::OnRequestPacket(const DnDTransportPacketHeader *request)
{
    if (request->payloadSize != 0 || mSendBuf.buffer == nullptr ||
        request->seqNum != mSendBuf.seqNum || request->offset != mSendBuf.offset) {
        return;
    }
    PacketHolder piece;
    size_t size = DnDTransportBuffer_GetNextPacket(&mSendBuf, &piece.packet);
    if (size == 0) {
        return;
    }
    if (!SendPacket(piece.packet, size, AbortSlot(), DoneSlot()) ||
        mSendBuf.offset == mSendBuf.totalSize) {
        DnDTransportBuffer_Reset(&mSendBuf);
    }
}

void DnDTransportDUDO::OnPayloadPacket(const uint8 *packet, size_t length)
{
    if (!DnDTransportBuffer_AddPacket(&mRecvBuf, packet, length)) {
        return;
    }
    if (mRecvBuf.offset == mRecvBuf.totalSize) {
        // The handler may send; the assembled message is ours until it returns.
        uint8 *msg = mRecvBuf.buffer;
        size_t size = mRecvBuf.totalSize;
        mRecvBuf.buffer = nullptr;
        DnDTransportBuffer_Reset(&mRecvBuf);
        msgReceived.emit(msg, size);
        free(msg);
        return;
    }
    PacketHolder request;
    size_t size = DnDTransportBuffer_MakeRequestPacket(&mRecvBuf, &request.packet);
    if (size == 0 || !SendPacket(request.packet, size, AbortSlot(), DoneSlot())) {
        DnDTransportBuffer_Reset(&mRecvBuf);
    }
}

void DnDTransportDUDO::UpdateMouse(int32 x, int32 y, int32 buttonMask, bool updateButtonState)
{
    try {
        // A failed write ends the transaction uncommitted.
        dudo::ScopedTransaction transaction(mCtx);
        mCtx["hg/mousePosV3/x"] = x;
        mCtx["hg/mousePosV3/y"] = y;
        mCtx["hg/mousePosV3/buttonMask"] = buttonMask;
        mCtx["hg/mousePosV3/updateButtonState"] = updateButtonState ? 1 : 0;
        transaction.Commit();
    } catch (const dudo::Error &) {
        Warning("%s: Could not update dudo \"dnd/hg/mousePosV3\".\n", "UpdateMouse");
    }
}

}  // namespace cui::dnd
