// Remote devices: the checks made before the device library gets the socket.
#include <sys/socket.h>
#include <unistd.h>

#include "remoteDevice.h"
#include "vmclientFixture.h"

namespace {

int peerEnd = -1;
std::string service;

DudoRet PairConnect(const char *host, int, SSLVerifyParam *, const char *svc, const char *,
                    const char *, const char *, VMClientCnxInfo *info, char **)
{
    service = svc;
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
        service.clear();
        peerEnd = -1;
        VMClientSetCnxConnectFn(PairConnect);
    }
    void TearDown() override
    {
        VMClientSetCnxConnectFn(NULL);
        if (peerEnd >= 0) {
            close(peerEnd);
        }
        VMClientTest::TearDown();
    }
};

TEST_F(VMClientDeviceTest, AVMThatIsNotPoweredOnGetsNoDevice)
{
    RemoteDeviceSpec spec = {};
    spec.type = REMOTEDEVICE_CDROM_IMAGE;
    for (const char *state : {"", "poweredOff", "suspended"}) {
        if (state[0] != '\0') {
            Set("/vm/#3/rux/execState/val", state);
        }
        EXPECT_EQ(DUDO_E_BAD_STATE,
                  VMClient_ConnectVMRemoteDevice(client, "/vm/#3/", "cd", &spec, NULL))
            << state;
    }
    EXPECT_TRUE(service.empty());  // nothing was connected
}

TEST_F(VMClientDeviceTest, ADeviceTypeWithoutHandlersClosesTheSocket)
{
    RemoteDeviceSpec spec = {};
    spec.type = 99;
    VMClientDeviceTarget target = {0, "esx", "/vms/a.cfg", "joe", "pw", NULL};
    RemoteDevice *opened = (RemoteDevice *)1;
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_ConnectRemoteDevice(client, &target, &spec, "cd", NULL,
                                                               NULL, NULL, FALSE, &opened));
    EXPECT_EQ(service, "remoteDevice");
    ASSERT_GE(peerEnd, 0);
    char byte;
    EXPECT_EQ(read(peerEnd, &byte, 1), 0);  // our end is closed
    EXPECT_EQ(opened, (RemoteDevice *)1);
}

TEST_F(VMClientDeviceTest, TheReservedFlagMustBeClear)
{
    RemoteDeviceSpec spec = {};
    VMClientDeviceTarget target = {0, "esx", NULL, NULL, NULL, NULL};
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_ConnectRemoteDevice(client, &target, &spec, "cd", NULL,
                                                               NULL, NULL, TRUE, NULL));
    EXPECT_TRUE(service.empty());
}

}  // namespace
