// The guest and console-ticket aspects of a remote VM against the server stand-in
// (peers/qor-server): the VM's guest data come with its watched load and follow the server's
// updates, the guest commands and the ticket task cross the session, and the ticket text
// appears in no log.
#include <gtest/gtest.h>

#include "crypto.h"
#include "cuiRemoteVMServerFixture.h"
#include "cuiVMGuestQOR.h"
#include "cuiVMTicketQOR.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"

namespace {

using cui::VMGuest;
using cui::VMTicketing;
using ombrix::test::LogCapture;

const char kTicket[] = "tk-w1r3-53cr3t";

// The login's content: a root folder holding "vm-42" with its guest data, tickets allowed;
// the VM's update gives toolsStatus and the disabled methods.
std::string Fixture(int toolsStatus, const std::string &disabled)
{
    std::string vm = "content.rootFolder.childEntity.0";
    return "about.productLineId=serverline\nabout.version=5.0\n"
           "content=TesselQorServiceInstanceContent\n"
           "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n" +
           vm + "=TesselQorVirtualMachine\n" + vm + ".@id=vm-42\n" + vm +
           ".disabledMethod.0=ResetVM_Task\n" + vm +
           ".runtime=TesselQorVirtualMachineRuntimeInfo\n" + vm + ".runtime.powerState=1\n" + vm +
           ".capability=TesselQorVirtualMachineCapability\n" + vm +
           ".capability.settingScreenResolutionSupported=true\n" + vm +
           ".guest=TesselQorGuestInfo\n" + vm + ".guest.toolsStatus=2\n" + vm +
           ".guest.ipAddress=192.0.2.9\n"
           "[load]\n[setScreenResolution]\n[mountToolsInstaller]\n"
           "[acquireMksTicket]\nresult=TesselQorVirtualMachineMksTicket\nresult.ticket=" +
           kTicket +
           "\nresult.host=\nresult.port=0\nresult.sslThumbprint=AB:CD\n"
           "result.cfgFile=[store] vm/vm.rux\n"
           "[update vm-42]\nresult=TesselQorVirtualMachine\n"
           "result.guest=TesselQorGuestInfo\nresult.guest.toolsStatus=" +
           std::to_string(toolsStatus) + "\nresult.guest.ipAddress=192.0.2.9\n" +
           "result.disabledMethod.0=" + disabled + "\n";
}

class CuiVMGuestQORServerTest : public remotevm::RemoteVMServerTest {
protected:
    void SetUp() override
    {
        RemoteVMServerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ServeAndLoad(Fixture(2, "ResetVM_Task")));
    }
};

TEST_F(CuiVMGuestQORServerTest, TheGuestDataComeFromTheServerAndTheCommandsGoThere)
{
    cui::VMGuestQOR guest(remoteVM);
    EXPECT_TRUE(guest.GetCanSetResolution());
    EXPECT_FALSE(guest.GetCanSetDisplayTopology());
    EXPECT_EQ(VMGuest::TOOLS_VERSION_OLD_TOOLS, guest.GetToolsVersionStatus());
    EXPECT_EQ("192.0.2.9", std::string(guest.GetGuestIP().c_str()));
    EXPECT_FALSE(guest.GetToolsInstallInitiated());

    int ended = 0;
    auto abort = [&](bool, const cui::Error &e) {
        ADD_FAILURE() << e.what();
        ended++;
    };
    guest.ResolutionSet(1280, 800, abort, [&] { ended++; });
    guest.ToggleToolsInstall(false, false, "", abort, [&] { ended++; });
    ASSERT_TRUE(RunUntil([&] { return ended == 2; }));
    EXPECT_NE(std::string::npos, server->Requests().find("setScreenResolution"));
    EXPECT_NE(std::string::npos, server->Requests().find("mountToolsInstaller"));

    // The server's update brings a new guest object.
    int versions = 0;
    guest.toolsVersionStatusChanged.connect([&] { versions++; });
    server->Fixture(Fixture(1, "ResetVM_Task"));
    ASSERT_TRUE(
        RunUntil([&] { return guest.GetToolsVersionStatus() == VMGuest::TOOLS_VERSION_OK; }));
    EXPECT_LE(1, versions);
}

TEST_F(CuiVMGuestQORServerTest, ATicketCrossesTheSessionAndIsNeverLogged)
{
    LogCapture log;
    cui::VMTicketingQOR ticketing(remoteVM, *cnx->GetKey());
    EXPECT_TRUE(ticketing.CanAcquireMKSTicket());
    bool got = false;
    std::string host, password, cfgFile;
    int port = 0;
    ticketing.AcquireMKSTicket(
        VMTicketing::QUEUE,
        [&](const cui::VMTicket &ticket, const utf::string &cfg) {
            got = true;
            host = ticket.host.c_str();
            port = ticket.port;
            cfgFile = cfg.c_str();
            size_t length = 0;
            char *plain = (char *)EncryptedPassword_Get(&ticket.password, &length);
            password = plain != nullptr ? plain : "";
            Crypto_Free(plain, length);
        },
        [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); });
    ASSERT_TRUE(RunUntil([&] { return got; })) << server->Requests();
    EXPECT_NE(std::string::npos, server->Requests().find("acquireMksTicket"));
    EXPECT_EQ("127.0.0.1", host);  // the connection's: the ticket names none
    EXPECT_EQ(902, port);
    EXPECT_EQ(kTicket, password);
    EXPECT_EQ("[store] vm/vm.rux", cfgFile);

    // The server forbids tickets: the change arrives with the update.
    int changes = 0;
    ticketing.canAcquireMKSTicketChanged.connect([&] { changes++; });
    server->Fixture(Fixture(2, "AcquireMksTicket"));
    ASSERT_TRUE(RunUntil([&] { return !ticketing.CanAcquireMKSTicket(); }));
    EXPECT_EQ(1, changes);
    EXPECT_EQ(std::string::npos, log.text().find("53cr3t"));
    EXPECT_EQ(std::string::npos, server->Requests().find("53cr3t"));
}

}  // namespace
