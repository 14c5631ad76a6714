// Remote opens against the server stand-in (peers/qor-server): the search and the load cross
// the session, and a server that refuses, cuts a reply or ends the session at either call is
// heard once by the requester and by a request waiting on it.
#include <string>

#include "cuiRemoteHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMMgrRemoteFixture.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"
#include "cuiQorSession.h"

namespace {

using ombrix::test::QorServer;
using ombrix::test::TestCert;
using remotevm::Heard;
using remotevm::RemoteVMMgr;

// The login's content: the search index and root folder > data centre > host folder > compute
// resource > one host on one datastore, which the retrievals find; the environment browser
// answers an empty default configuration option; the search finds "vm-42", whose load
// succeeds.
std::string Fixture()
{
    const std::string dc = "content.rootFolder.childEntity.0";
    const std::string compute = dc + ".hostFolder.childEntity.0";
    return "about.productLineId=serverline\nabout.version=2.5\n"
           "content=TesselQorServiceInstanceContent\n"
           "content.searchIndex=TesselQorSearchIndex\ncontent.searchIndex.@id=SearchIndex\n"
           "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n" +
           dc + "=TesselQorDatacenter\n" + dc + ".@id=datacenter-2\n" + dc +
           ".hostFolder=TesselQorFolder\n" + dc + ".hostFolder.@id=group-h4\n" + compute +
           "=TesselQorComputeResource\n" + compute + ".@id=domain-s5\n" + compute +
           ".host.0=TesselQorHostSystem\n" + compute + ".host.0.@id=host-6\n" + compute +
           ".host.0.name=server.example\n" + compute + ".host.0.parent=TesselQorComputeResource\n" +
           compute + ".host.0.parent.@id=domain-s5\n" + compute +
           ".host.0.parent.environmentBrowser=TesselQorEnvironmentBrowser\n" + compute +
           ".host.0.parent.environmentBrowser.@id=envbrowser-5\n" + compute +
           ".host.0.datastore.0=TesselQorDatastore\n" + compute +
           ".host.0.datastore.0.@id=datastore-7\n" + kHostsRetrieval +
           "result.0=TesselQorHostSystem\nresult.0.@id=host-6\n" + kDatastoresRetrieval +
           "result.0=TesselQorDatastore\nresult.0.@id=datastore-7\n"
           "result.0.info=TesselQorDatastoreInfo\nresult.0.info.name=store\n"
           "[queryConfigOption envbrowser-5 host=host-6]\n"
           "result=TesselQorVirtualMachineConfigOption\n"
           "[findByDatastorePath]\nresult=TesselQorVirtualMachine\nresult.@id=vm-42\n"
           "result.config=TesselQorVirtualMachineConfigInfo\n"
           "result.config.files=TesselQorVirtualMachineFileInfo\n"
           "result.config.files.vmPathName=[store] vm/vm.rux\n"
           "[load]\n";
}

class CuiVMMgrRemoteServerTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        mgr = std::make_unique<RemoteVMMgr>();
    }
    void TearDown() override
    {
        mgr.reset();
        CuiRemoteHostTest::TearDown();
    }
    // A new server with these control lines, and the connection to it in cnx.
    void Serve(const std::string &control)
    {
        delete cnx;
        cnx = nullptr;
        server = std::make_unique<QorServer>(QOR_SERVER_PEER, cert, Fixture());
        server->Control(control);
        auto *morel = new gmorel::Cnx();
        ASSERT_NO_FATAL_FAILURE(qorsession::Connect(
            *morel, *server, [this](const std::function<bool()> &done) { return RunUntil(done); }));
        cnx = new cui::Cnx(morel);
        // A connection whose session ends deletes itself.
        cnx->closed.connect([this] { cnx = nullptr; });
    }
    void Step(int passes)
    {
        for (int i = 0; i < passes; i++) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 1);
        }
    }
    int Calls(const std::string &call)
    {
        std::string requests = server->Requests();
        int count = 0;
        for (size_t at = requests.find(" " + call + "\n"); at != std::string::npos;
             at = requests.find(" " + call + "\n", at + 1)) {
            count++;
        }
        return count;
    }

    TestCert cert{"127.0.0.1"};
    std::unique_ptr<QorServer> server;
    std::unique_ptr<RemoteVMMgr> mgr;
    ombrix::test::TestDlgMgr dialogs;
};

TEST_F(CuiVMMgrRemoteServerTest, EachCallOfTheOpenCrossesTheSessionAndEveryEndIsHeardOnce)
{
    const struct {
        const char *name;
        const char *control;
        bool opens;
        const char *text;  // null: any
        int loads;         // 0: none, else at least one
    } cases[] = {
        {"the server answers", "", true, nullptr, 1},
        {"the search refused", "on findByDatastorePath fault method No such datastore.\n", false,
         "No such datastore.", 0},
        {"the search cut", "on findByDatastorePath cut\n", false, nullptr, 0},
        {"the session ends after the search", "on findByDatastorePath end\n", false, nullptr, 0},
        {"the load refused", "on load fault method The VM is gone.\n", false, "The VM is gone.", 1},
        {"the load cut", "on load cut\n", false, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.control);
        Heard first, waiter;
        mgr->OpenRemoteVM(cnx, "", "[store] vm/vm.rux", &dialogs, first.Done(), first.Abort());
        mgr->OpenRemoteVM(cnx, "", "[store] vm/vm.rux", &dialogs, waiter.Done(), waiter.Abort());
        ASSERT_TRUE(RunUntil([&] { return first.count() > 0 && waiter.count() > 0; }))
            << server->Requests();
        Step(5);
        EXPECT_EQ(1, first.count());
        EXPECT_EQ(1, waiter.count());
        EXPECT_EQ(c.opens, first.done == 1) << first.text;
        if (c.text != nullptr) {
            EXPECT_EQ(c.text, first.text);
        }
        EXPECT_FALSE(first.openError);
        // A waiter whose first request failed searches and loads again.
        if (c.loads == 0) {
            EXPECT_EQ(0, Calls("load"));
        } else {
            EXPECT_LE(1, Calls("load"));
        }
        if (c.opens) {
            EXPECT_EQ(first.vm, waiter.vm);
            EXPECT_EQ(1, Calls("findByDatastorePath"));
            EXPECT_EQ("[store] vm/vm.rux", std::string(first.vm->GetCfgPath().c_str()));
            mgr->ReleaseVM(first.vm, {}, {});
            mgr->ReleaseVM(waiter.vm, {}, {});
        }
        EXPECT_TRUE(mgr->Keys().empty());
        EXPECT_TRUE(mgr->built.empty());
    }
}

}  // namespace
