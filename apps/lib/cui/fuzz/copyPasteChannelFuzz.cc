// Packets from a guest on the copy/paste channel, as the transport reassembles them and
// protocol 3 reads the messages: the input is a stream of packets, each a 16-bit
// little-endian length and that many bytes (a first byte of 0xff instead hands the rest of
// the chunk straight to the message handler). Nothing may stop the program, no message may
// exceed the longest one, and a clipboard handed on must serialise again.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cuiCopyPasteRpcV3.h"
#include "cuiDnDTransport.h"
#include "cuiGlobal.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const char kChannel[] = "/vm/#abc/rux/copypaste/";

void CheckClipboard(const CPClipboard *clip)
{
    DynBuf out;
    DynBuf_Init(&out);
    if (!CPClipboard_Serialize(clip, &out)) {
        abort();
    }
    DynBuf_Destroy(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    cuifuzz::SharedDb::Input use(*shared, {"/vm/#abc/"});
    dudoLayout::rpc::Mgr rpcMgr(cui::NewCtx(), nullptr);
    cui::SetRpcMgr(&rpcMgr);
    {
        auto owned = std::make_unique<cui::dnd::DnDTransportDUDO>(kChannel);
        cui::dnd::DnDTransportDUDO *transport = owned.get();
        transport->msgReceived.connect([](const uint8 *, size_t length) {
            if (length > DND_MAX_TRANSPORT_MSG_SIZE) {
                abort();
            }
        });
        cui::dnd::CopyPasteRpcV3 rpc(std::move(owned));
        rpc.clipboardReceived.connect(&CheckClipboard);
        rpc.filesRequested.connect([](std::vector<uint8>) {});
        size_t at = 0;
        while (size - at >= 2) {
            size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            const uint8 *chunk = data + at + 2;
            at += 2 + length;
            if (length > 0 && chunk[0] == 0xff) {
                rpc.OnRecvMsg(chunk + 1, length - 1);
            } else {
                transport->HandlePacket(chunk, length);
            }
        }
    }
    cui::SetRpcMgr(nullptr);
    return 0;
}
