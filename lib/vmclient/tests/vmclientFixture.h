// A database with a VM client over the host services, started in a private home, and a
// stand-in for a remote server: connections are entries made by the test, and the test
// answers mount requests and queries from the wait function, in place of the connection code
// and of the server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testSupport.h"
#include "vmclientFakeServer.h"
#include "vmclientInt.h"
#include "vmhs.h"

// An event loop that counts its references and keeps its registrations; the test runs them
// when it turns the loop by hand.
struct CountingPoll {
    struct Registration {
        DudoPollFn fn;
        void *data;
    };
    IDudoPoll iface;
    int refs = 1;
    std::vector<Registration> registered;
    CountingPoll();
    void RunRegistered();
};

class VMClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the client; the test's expectations on it follow. hostPath is the host
    // services' root.
    void MakeClient(uint32 flags = 0);
    // A VM configuration file in the private home.
    std::string WriteConfig(const std::string &name);
    std::string Get(const std::string &path);
    void Set(const std::string &path, const std::string &value);
    // Connects to the fake server and returns the connection path.
    std::string ConnectFake(const char *url = "srv", const char *user = "joe");
    // Standard server content: one host "/host2/#a/" named "server.example" with VM "/vm/#5/"
    // ("web").
    void AddStandardServer();
    std::vector<std::string> MountsOf(const std::string &cnxPath);
    int Count(const std::string &prefix) const;

    // The answering side, run from the wait function.
    FakeServerSide Side() { return FakeServerSide(peer, &server); }

    static DudoRet FakeConnectServer(DudoCtxH ctx, IDudoPoll *poll, const char *url,
                                     const char *user, const char *password, char *cnxPath,
                                     Bool *usesSSL, char **errorText);
    static void OnWait(uintptr_t *waitArg);

    ombrix::test::SandboxHome home;
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string hostPath;
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;   // the creator's context
    DudoCtxH peer = NULL;  // writes what the connection code and the server would
    CountingPoll poll;
    VMClient *client = NULL;
    FakeServer server;
    int waits = 0;
    static VMClientTest *current;
};
