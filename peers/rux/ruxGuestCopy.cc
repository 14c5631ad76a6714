// The model guest's file-sharing server: op 84 carries one packet of the host's file copy,
// answered by the server over the guest root (every name stays below it).
#include <memory>
#include <string>

#include "hgfsServer.h"
#include "ruxGuestTools.h"

namespace rux {

namespace {

#define OP_HGFS_SEND_PACKET 84

// Body: uint32 packet length n, int32 time-out, n packet bytes.
const uint64 kPacketAt = 8;

ombrix::test::HgfsTestServer &Server()
{
    static std::unique_ptr<ombrix::test::HgfsTestServer> server(
        new ombrix::test::HgfsTestServer(GuestTools_Root()));
    return *server;
}

void ServePacket(GuestRequest &request)
{
    uint32 length = 0;
    if (!request.Word(0, &length) || kPacketAt + length > request.BodyLength()) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    const char *packet = request.message.data() + sizeof request.header + kPacketAt;
    request.Reply(QUIB_OK, Server().Answer(packet, length));
}

const GuestOpRegistrar kSendPacket(OP_HGFS_SEND_PACKET, ServePacket);

}  // namespace

}  // namespace rux
