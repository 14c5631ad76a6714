// Serialised messages to and from the guest agent over one packet channel of the VM
// ("rux/copypaste" or "rux/dnd" below its DUDO root). A message of up to 65416 bytes goes as
// one packet; a longer one is cut into pieces that the peer asks for one at a time.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "dndTransport.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui::dnd {

class DnDTransport {
public:
    virtual ~DnDTransport() = default;

    // One whole message arrived; the bytes are valid during the emission only.
    sigc::signal<void, const uint8 *, size_t> msgReceived;

    // True when the first (or only) packet was handed to a send command. The slots are not
    // used by the DUDO transport.
    virtual bool SendMsg(const uint8 *msg, size_t length, const DoneSlot &done,
                         const AbortSlot &abort) = 0;
};

class DnDTransportDUDO : public DnDTransport, public sigc::trackable {
public:
    // The packet queues relative to the channel's node, host to guest and guest to host.
    static const utf::string kHostToGuest;
    static const utf::string kGuestToHost;

    // A failed receive command is reissued after this delay, so a failing peer cannot spin.
    static constexpr unsigned int kRecvRetryMs = 1000;
    // A long message whose last piece was cut this recently is not replaced.
    static constexpr VmTimeType kLongMsgHoldUs = 3000000;

    explicit DnDTransportDUDO(const utf::string &channelPath);
    ~DnDTransportDUDO() override;

    bool SendMsg(const uint8 *msg, size_t length, const DoneSlot &done,
                 const AbortSlot &abort) override;
    // Writes the four mouse nodes of the drag-and-drop channel in one transaction.
    void UpdateMouse(int32 x, int32 y, int32 buttonMask, bool updateButtonState);
    // One packet from the guest, as a finished receive command gives it.
    void HandlePacket(const uint8 *packet, size_t length);

protected:
    // Microseconds since the epoch; tests put the clock where they need it.
    virtual VmTimeType Now();

private:
    using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

    void InitRecvMsg();
    void OnRecvFailed(bool cancelled, const Error &error);
    bool SendPacket(const DnDTransportPacketHeader *packet, size_t length, const AbortSlot &abort,
                    const DoneSlot &done);
    void OnRecvPacket(CmdRef cmd);
    void OnRequestPacket(const DnDTransportPacketHeader *packet);
    void OnPayloadPacket(const uint8 *packet, size_t length);

    dudo::Ctx mCtx;
    DnDTransportBuffer mSendBuf;
    uint32 mSeqNum;
    DnDTransportBuffer mRecvBuf;
    sigc::connection mRecvRetry;
    bool mArmingRetry;
};

}  // namespace cui::dnd
