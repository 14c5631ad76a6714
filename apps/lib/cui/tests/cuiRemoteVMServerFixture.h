// A remote VM served by the server stand-in (peers/qor-server): a session over TLS to it and
// the VM "vm-42" loaded through that session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiRemoteVMFixture.h"
#include "cuiQorSession.h"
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
        auto runUntil = [this](const std::function<bool()> &done) { return RunUntil(done); };
        ASSERT_NO_FATAL_FAILURE(qorsession::Connect(*cnx, *server, runUntil));
        GObject *object = nullptr;
        ASSERT_NO_FATAL_FAILURE(qorsession::Load(*cnx, "vm-42", runUntil, &object));
        remoteVM = gmorel::Wrap(object);
    }
    // Drops the VM, ends the session and stops the server; a derived TearDown first releases
    // what it built on the VM.
    void TearDown() override
    {
        remoteVM.reset();
        if (cnx != nullptr) {
            qorsession::End(*cnx,
                            [this](const std::function<bool()> &done) { return RunUntil(done); });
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
