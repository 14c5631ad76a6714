// Remote devices: the checks made before the device library gets the socket, and a device
// opened over the socket to a remote-device peer (the DUDO peer in that role).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aioMgr.h"
#include "logCapture.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDevice.h"
#include "testSupport.h"
#include "vmclientFixture.h"

namespace {

// The end of the socket pair kept by the test, or -1 when there is none to close. Whoever closes
// it must put -1 back, since TearDown closes any other value.
int peerEnd = -1;
// The service named in the latest connect call. SetUp clears it, so an empty string at the end of
// a test shows that the connect step was not reached.
std::string service;
std::string serviceCfgPath;

// Takes the place of the connect step: it notes the service and the configuration path, keeps
// fds[1] in peerEnd and hands out fds[0] through info. The receiver owns that descriptor; the
// fixture does not close it.
DudoRet PairConnect(const char *host, int, SSLVerifyParam *, const char *svc, const char *cfgPath,
                    const char *, const char *, VMClientCnxInfo *info, char **)
{
    service = svc;
    serviceCfgPath = cfgPath != NULL ? cfgPath : "";
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return DUDO_E_FAIL;
    }
    peerEnd = fds[1];
    *info = {};
    info->socket = fds[0];
    snprintf(info->hostName, sizeof info->hostName, "%s", host != NULL ? host : "");
    return DUDO_S_OK;
}

class VMClientDeviceTest : public VMClientTest {
protected:
    void SetUp() override
    {
        VMClientTest::SetUp();
        MakeClient();
        // The CD-ROM image the remote devices serve.
        AIOMgr_Init();
        image = media.write("tools.iso", std::string(32 * 2048, '\0'));
        service.clear();
        peerEnd = -1;
        // The hook outlives a single test, so TearDown puts NULL back before the base class frees
        // the client.
        VMClientSetCnxConnectFn(PairConnect);
    }
    void TearDown() override
    {
        VMClientSetCnxConnectFn(NULL);
        if (peerEnd >= 0) {
            close(peerEnd);
        }
        AIOMgr_Exit();
        VMClientTest::TearDown();
    }

    ombrix::test::TempDir media;
    std::string image;
};

TEST_F(VMClientDeviceTest, OnlyAPoweredOnVMGetsADeviceFromItsOwnService)
{
    RemoteDeviceSpec spec = {};
    spec.type = REMOTEDEVICE_CDROM_IMAGE;
    spec.path = image.c_str();
    for (const char *state : {"", "poweredOff", "suspended"}) {
        // An empty entry in the list writes nothing, which covers a VM whose execState was never
        // set as well as the two written states.
        if (state[0] != '\0') {
            Set("/vm/#3/rux/execState/val", state);
        }
        EXPECT_EQ(DUDO_E_BAD_STATE,
                  VMClient_ConnectVMRemoteDevice(client, "/vm/#3/", "cd", &spec, NULL))
            << state;
    }
    EXPECT_TRUE(service.empty());  // nothing was connected

    // Powered on, the device goes to the VM's own remote-device service.
    signal(SIGPIPE, SIG_IGN);
    Poll_InitDefault();
    Set("/vm/#3/rux/execState/val", "poweredOn");
    Set("/vm/#3/cfgPath", "/vms/three.cfg");
    RemoteDevice *opened = NULL;
    EXPECT_EQ(DUDO_S_OK, VMClient_ConnectVMRemoteDevice(client, "/vm/#3/", "cd", &spec, &opened));
    EXPECT_EQ(service, "remoteDevice");
    EXPECT_EQ(serviceCfgPath, "/vms/three.cfg");
    ASSERT_NE(opened, nullptr);
    // The capture has to exist before the disconnect, or a message logged during the call itself
    // would be missed.
    ombrix::test::LogCapture log;
    VMClient_DisconnectRemoteDevice(opened);
    // Closing the peer's end before the loop turns gives the device's socket an end of stream.
    // Resetting peerEnd keeps TearDown from closing the same descriptor number twice.
    close(peerEnd);
    peerEnd = -1;
    // The message may come only from work done by the loop, so the loop is turned until it
    // appears, at most 500 times.
    for (int i = 0; i < 500 && !log.contains("RemoteDeviceDisconnect"); i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    EXPECT_TRUE(log.contains("RemoteDeviceDisconnect"));
    Poll_Exit();
}

TEST_F(VMClientDeviceTest, ADeviceTypeWithoutHandlersClosesTheSocket)
{
    RemoteDeviceSpec spec = {};
    spec.type = 99;
    VMClientDeviceTarget target = {0, "server.example", "/vms/a.cfg", "joe", "pw", NULL};
    // A marker that is neither NULL nor ever dereferenced: finding it unchanged at the end proves
    // that the failed call did not write its out parameter.
    RemoteDevice *opened = (RemoteDevice *)1;
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_ConnectRemoteDevice(client, &target, &spec, "cd", NULL,
                                                               NULL, NULL, FALSE, &opened));
    EXPECT_EQ(service, "remoteDevice");
    ASSERT_GE(peerEnd, 0);
    char byte;
    // A read of 0 bytes is end of stream. The socket is blocking, so a client end left open would
    // make this read hang rather than fail.
    EXPECT_EQ(read(peerEnd, &byte, 1), 0);  // our end is closed
    EXPECT_EQ(opened, (RemoteDevice *)1);
}

// The other arguments name a server, yet service stays empty: the flag is refused before the
// connect step runs.
TEST_F(VMClientDeviceTest, TheReservedFlagMustBeClear)
{
    RemoteDeviceSpec spec = {};
    VMClientDeviceTarget target = {0, "server.example", NULL, NULL, NULL, NULL};
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_ConnectRemoteDevice(client, &target, &spec, "cd", NULL,
                                                               NULL, NULL, TRUE, NULL));
    EXPECT_TRUE(service.empty());
}

// The connect step hands over a socket whose other end a remote-device peer serves.
std::string peerLog;
pid_t peerPid = -1;

// Builds the pair through PairConnect, then starts the peer program on fds[1]. The descriptor
// number survives fork and exec, so it can be passed as text in --fd.
DudoRet PeerConnect(const char *host, int port, SSLVerifyParam *ssl, const char *svc,
                    const char *cfg, const char *user, const char *pw, VMClientCnxInfo *info,
                    char **error)
{
    DudoRet ret = PairConnect(host, port, ssl, svc, cfg, user, pw, info, error);
    if (ret < 0) {
        return ret;
    }
    std::string fd = std::to_string(peerEnd);
    peerPid = fork();
    if (peerPid == 0) {
        close(info->socket);  // the peer must see this side's end
        execl(DUDO_PEER, DUDO_PEER, "--role", "remotedev", "--fd", fd.c_str(), "--log",
              peerLog.c_str(), (char *)NULL);
        // Reached only when execl fails. _exit ends the child without running the exit handlers
        // and stream flushes copied from the test process.
        _exit(127);
    }
    // The child has its own copy by now. Were this one kept, the client's socket would see no end
    // of stream when the peer exits.
    close(peerEnd);
    peerEnd = -1;
    return peerPid > 0 ? DUDO_S_OK : DUDO_E_FAIL;
}

// Filled by the two callbacks through their data pointer. The codes start at -1 so that a reported
// 0 differs from a callback that never ran.
struct DeviceOutcome {
    int connected = 0;
    int disconnects = 0;
    int code1 = -1, code2 = -1;
};

void OnDeviceConnected(void *data, int)
{
    ((DeviceOutcome *)data)->connected++;
}

void OnDeviceDisconnect(void *data, int code1, int code2)
{
    DeviceOutcome *out = (DeviceOutcome *)data;
    out->disconnects++;
    out->code1 = code1;
    out->code2 = code2;
}

// Tests the condition before each turn, so one that already holds costs no turn, and gives up
// after 500 turns. The result is a fresh call of done.
template <typename Fn>
bool RunLoopUntil(Fn done)
{
    for (int i = 0; i < 500 && !done(); i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    return done();
}

TEST_F(VMClientDeviceTest, ADeviceIsOpenedAndClosedOverTheConnectedSocket)
{
    signal(SIGPIPE, SIG_IGN);
    Poll_InitDefault();
    ombrix::test::TempDir dir;
    peerLog = dir.file("peer.log");
    VMClientSetCnxConnectFn(PeerConnect);
    RemoteDeviceSpec spec = {};
    spec.type = REMOTEDEVICE_CDROM_IMAGE;
    spec.path = image.c_str();
    VMClientDeviceTarget target = {0, "server.example", "/vms/a.cfg", "joe", "pw", NULL};
    DeviceOutcome outcome;
    RemoteDevice *opened = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_ConnectRemoteDevice(client, &target, &spec, "cd0",
                                                      OnDeviceDisconnect, OnDeviceConnected,
                                                      &outcome, FALSE, &opened));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(service, "remoteDevice");
    // The peer is a separate process that writes its log in its own time, so the callback and the
    // log line are awaited together.
    EXPECT_TRUE(RunLoopUntil([&] {
        return outcome.connected == 1 &&
               ombrix::test::ReadFile(peerLog).find("HELLO cd0\n") != std::string::npos;
    }));
    EXPECT_EQ(outcome.disconnects, 0);

    EXPECT_EQ(DUDO_S_OK, VMClient_DisconnectRemoteDevice(opened));
    EXPECT_TRUE(RunLoopUntil([&] { return outcome.disconnects == 1; }));
    EXPECT_EQ(outcome.code1, REMOTEDEVICE_CLOSE_LOCAL);
    EXPECT_EQ(outcome.code2, 0);
    bool ended = false;  // the peer saw the end
    for (int i = 0; i < 500 && !ended; i++) {
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. 500
        // rounds of 10 ms allow about 5 seconds.
        ended = waitpid(peerPid, NULL, WNOHANG) == peerPid;
        usleep(ended ? 0 : 10000);
    }
    // A peer that did not end is killed and reaped, so that the failure leaves no process behind.
    if (!ended) {
        kill(peerPid, SIGKILL);
        waitpid(peerPid, NULL, 0);
    }
    EXPECT_TRUE(ended);
    // Read after the peer is gone, so the log is complete; comparing the whole text also rules out
    // extra messages.
    EXPECT_EQ(ombrix::test::ReadFile(peerLog), "HELLO cd0\nMSG 1 0 0\nEND\n");
    Poll_Exit();
}

}  // namespace
