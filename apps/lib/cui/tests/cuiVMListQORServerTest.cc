// The live VM list against the server stand-in (peers/qor-server): the container view comes
// from the server, its growth arrives with the server's updates, the VMs' names with the
// retrieval the server answers, and the view is destroyed on the server with the list.
#include <gtest/gtest.h>

#include "cuiRemoteVMFixture.h"
#include "cuiVMListQOR.h"
#include "cuiQorSession.h"
#include "gmorelCnx.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"

namespace {

using ombrix::test::QorServer;
using ombrix::test::TestCert;

// One VM of a list under key, "<key>.<i>" (its name only with named).
std::string Entry(const std::string &list, int i, const std::string &name, bool named)
{
    std::string key = list + "." + std::to_string(i);
    return key + "=TesselQorVirtualMachine\n" + key + ".@id=vm-" + std::to_string(i) + "\n" +
           (named ? key + ".name=" + name + "\n" : "");
}

// The login's content, the view the server makes, listing the VMs, and the VMs' names as the
// retrieval of the list's properties finds them.
std::string Fixture(const std::vector<std::string> &names)
{
    std::string view = "result=TesselQorViewContainerView\nresult.@id=view-1\n";
    std::string found =
        "[retrieveContents propertyCollector "
        "VirtualMachine(config.files.vmPathName,name,runtime.powerState) from "
        "~view-1[inView=ViewContainerView.view]]\n";
    for (size_t i = 0; i < names.size(); i++) {
        view += Entry("result.view", int(i), names[i], false);
        found += Entry("result", int(i), names[i], true);
    }
    return "about.productLineId=serverline\nabout.version=2.5\n"
           "content=TesselQorServiceInstanceContent\n"
           "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n"
           "content.viewManager=TesselQorViewViewManager\ncontent.viewManager.@id=views\n"
           "[createContainerView]\n" +
           view + "[load]\n[destroyView]\n[update view-1]\n" + view + found;
}

class CuiVMListQORServerTest : public remotevm::RemoteVMTest {
protected:
    void SetUp() override
    {
        RemoteVMTest::SetUp();
        server = std::make_unique<QorServer>(QOR_SERVER_PEER, cert, Fixture({"First"}));
        cnx = new gmorel::Cnx();
        ASSERT_NO_FATAL_FAILURE(qorsession::Connect(
            *cnx, *server, [this](const std::function<bool()> &done) { return RunUntil(done); }));
    }
    void TearDown() override
    {
        list.reset();
        qorsession::End(*cnx, [this](const std::function<bool()> &done) { return RunUntil(done); });
        delete cnx;
        server.reset();
        RemoteVMTest::TearDown();
    }

    TestCert cert{"127.0.0.1"};
    std::unique_ptr<QorServer> server;
    gmorel::Cnx *cnx = nullptr;
    std::unique_ptr<cui::VMListQOR> list;
};

TEST_F(CuiVMListQORServerTest, TheServersViewIsFollowedAndDestroyedWithTheList)
{
    int changed = 0;
    std::string aborted;
    list = std::make_unique<cui::VMListQOR>(cnx->GetSession());
    list->changed.connect([&] { changed++; });
    list->aborted.connect([&](bool, const cui::Error &e) { aborted = e.what(); });
    list->Load();
    ASSERT_TRUE(RunUntil([&] { return changed == 1 || !aborted.empty(); })) << server->Requests();
    ASSERT_EQ("", aborted);
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ("vm-0", list->GetId(0));
    EXPECT_EQ("First", list->GetName(0));

    server->Fixture(Fixture({"First", "Second"}));
    ASSERT_TRUE(RunUntil([&] { return changed == 2; }));
    ASSERT_EQ(2, list->GetCount());
    EXPECT_EQ("Second", list->GetName(1));

    list.reset();
    ASSERT_TRUE(RunUntil([&] {
        return server->Requests().find("destroyView") != std::string::npos;
    })) << server->Requests();
    EXPECT_NE(std::string::npos, server->Requests().find("createContainerView"));
}

}  // namespace
