// The longest message (4194291 bytes) through the packet transport to the guest agent of the
// VM process stand-in and back (it echoes every message), against the same bytes sent on the
// same channel in raw "send" commands of 65436 bytes, each one single packet the agent echoes
// at once: no pieces asked for, no reassembly.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../tests/cuiRunningVMFixture.h"
#include "benchRatio.h"
#include "cuiDnDTransport.h"
#include "cuiGlobal.h"
#include "dndTransport.h"
#include "dudoLayoutMgr.h"

namespace {

const size_t kMsgSize = DND_MAX_TRANSPORT_MSG_SIZE;

// A running VM whose agent sends every copy/paste message back.
class EchoBenchHost : public CuiRunningVMTest {
public:
    void TestBody() override {}
    void Start()
    {
        SetUp();
        ManageVM({"ombrix.test.cpEcho=1"});
        PowerOn();
        channel = vmRoot + "rux/copypaste";
    }
    void Stop() { TearDown(); }
    using CuiRunningVMTest::RunUntil;
    std::string channel;
};

// Raw commands on the channel: one receive kept armed, counting the payload bytes back.
class RawChannel : public sigc::trackable {
public:
    explicit RawChannel(const std::string &channel) : mChannel(channel + "/") { Arm(); }

    void Send(const std::string &msg)
    {
        for (size_t at = 0; at < msg.size(); at += DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE) {
            size_t length =
                std::min<size_t>(msg.size() - at, DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE);
            DnDTransportPacketHeader *packet = nullptr;
            size_t size =
                DnDTransport_MakeSinglePacket(msg.data() + at, length, mSeqNum++, &packet);
            dudoLayout::rpc::Cmd cmd =
                cui::GetRpcMgr()->NewCmd(utf::string((mChannel + "hg/cmd/##/").c_str()), "send");
            cmd.In("data/").SetBinary(packet, size);
            cmd->Invoke();
            free(packet);
        }
    }

    size_t received = 0;

private:
    void Arm()
    {
        dudoLayout::rpc::Cmd cmd =
            cui::GetRpcMgr()->NewCmd(utf::string((mChannel + "gh/cmd/##/").c_str()), "recv");
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &RawChannel::OnPacket));
        cmd->Invoke();
    }
    void OnPacket(dudoLayout::rpc::CmdImpl::Ref cmd)
    {
        std::vector<uint8> packet = cmd->Out("data/").GetBinary();
        Arm();
        if (packet.size() > DND_TRANSPORT_PACKET_HEADER_SIZE) {
            received += packet.size() - DND_TRANSPORT_PACKET_HEADER_SIZE;
        }
    }

    std::string mChannel;
    uint32 mSeqNum = 1;
};

void BM_RawSendCommands(benchmark::State &state)
{
    EchoBenchHost host;
    host.Start();
    const std::string msg(kMsgSize, 'r');
    {
        RawChannel raw(host.channel);
        benchratio::Run run(state);
        for (auto _ : state) {
            raw.received = 0;
            raw.Send(msg);
            if (!host.RunUntil([&] { return raw.received == kMsgSize; })) {
                state.SkipWithError("the echo did not come back");
                break;
            }
        }
        run.KeepAs("rawSend");
    }
    host.Stop();
}
BENCHMARK(BM_RawSendCommands)->Unit(benchmark::kMillisecond);

void BM_TransportRoundTrip(benchmark::State &state)
{
    EchoBenchHost host;
    host.Start();
    const std::string msg(kMsgSize, 't');
    {
        cui::dnd::DnDTransportDUDO transport(utf::string(host.channel.c_str()));
        size_t received = 0;
        transport.msgReceived.connect([&](const uint8 *, size_t length) { received = length; });
        benchratio::Run run(state);
        for (auto _ : state) {
            received = 0;
            if (!transport.SendMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size(),
                                   cui::DoneSlot(), cui::AbortSlot()) ||
                !host.RunUntil([&] { return received == kMsgSize; })) {
                state.SkipWithError("the echo did not come back");
                break;
            }
        }
        run.CompareTo("rawSend", "overRaw");
    }
    host.Stop();
}
BENCHMARK(BM_TransportRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
