// A remote VM served by the server stand-in (peers/qor-server): a session over TLS to it and
// the VM "vm-42" loaded through that session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiRemoteVMFixture.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"

namespace remotevm {

class RemoteVMServerTest : public RemoteVMTest {
protected:
    // Starts the server with fixture, connects and loads the VM; use under
    // ASSERT_NO_FATAL_FAILURE.
    void ServeAndLoad(const std::string &fixture)
    {
        server = std::make_unique<ombrix::test::QorServer>(QOR_SERVER_PEER, cert, fixture);
        cnx = new gmorel::Cnx();
        cnx->SetRemote(server->Address().c_str(), "ann", "pw", false, true);
        cnx->SetVerifyCertificateFunc([](X509 *, const utf::string &, const sigc::slot<void> &yes,
                                         const sigc::slot<void> &) { yes(); });
        bool connected = false;
        std::string refused;
        cnx->Connect(
            0, [&] { connected = true; }, [&](bool, const cui::Error &e) { refused = e.what(); });
        ASSERT_TRUE(RunUntil([&] { return connected || !refused.empty(); })) << server->Requests();
        ASSERT_TRUE(connected) << refused;
        GObject *object = gmorel_test_find_object("vm-42");
        ASSERT_NE(nullptr, object);
        remoteVM = gmorel::Wrap(object);
        auto *load = new gmorel::Listener();
        bool loaded = false;
        load->done.connect([&] { loaded = true; });
        gmorel_session_load_object(cnx->GetSession(), TRUE, object, load->gobj());
        ASSERT_TRUE(RunUntil([&] { return loaded; }));
    }
    // Drops the VM, ends the session and stops the server; a derived TearDown first releases
    // what it built on the VM.
    void TearDown() override
    {
        remoteVM.reset();
        if (cnx != nullptr) {
            bool ended = false;
            cnx->Disconnect([&] { ended = true; }, [&](bool, const cui::Error &) { ended = true; });
            EXPECT_TRUE(RunUntil([&] { return ended; }));
            delete cnx;
            cnx = nullptr;
        }
        server.reset();
        RemoteVMTest::TearDown();
    }

    ombrix::test::TestCert cert{"127.0.0.1"};
    std::unique_ptr<ombrix::test::QorServer> server;
    gmorel::Cnx *cnx = nullptr;
    Glib::RefPtr<Glib::Object> remoteVM;
};

}  // namespace remotevm
