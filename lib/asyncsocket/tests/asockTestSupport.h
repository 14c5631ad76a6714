// Shared pieces of the asynchronous-socket tests: a real poll loop, log capture and recorders
// of the callbacks; loopback helpers and TLS peers come from the shared network support.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asyncsocketInt.h"
#include "logCapture.h"
#include "netTestSupport.h"

namespace asocktest {

using ombrix::test::ConnectLoopback;
using ombrix::test::ListenLoopback;
using ombrix::test::LocalPort;
using ombrix::test::LogCapture;
using ombrix::test::OpensslServer;
using ombrix::test::ReadExactly;
using ombrix::test::RefusingPort;
using ombrix::test::TestCert;
using ombrix::test::WriteAll;

// What the callbacks of one socket saw.
struct Recorder {
    std::vector<std::string> received;  // one entry per receive callback
    std::vector<void *> receivedInto;
    std::vector<int> errors;
    std::vector<std::pair<void *, int>> sent;  // buffer and length per send callback
    std::vector<AsyncSocket *> connected;
    std::function<void(AsyncSocket *)> onReceive;  // runs inside the receive callback

    static void Recv(void *buf, int len, AsyncSocket *asock, void *data);
    static void Error(int error, AsyncSocket *asock, void *data);
    static void Sent(void *buf, int len, AsyncSocket *asock, void *data);
    static void Connected(AsyncSocket *asock, void *data);
};

class AsyncSocketTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // One loop turn, waiting at most waitMs for a ready descriptor.
    void Turn(int waitMs = 100);
    // Turns the loop until done() holds; FALSE when the time ran out.
    bool RunUntil(const std::function<bool()> &done, int timeoutMs = 5000);
    // Returns once the loop has run a callback queued now: it has made a full pass over what
    // was ready before the call (bytes a peer wrote, a registration's due call).
    void AwaitLoopPass();
};

// A connected pair of descriptors (UNIX stream sockets).
struct FdPair {
    FdPair();
    ~FdPair();
    int mine = -1;  // given to the socket under test
    int peer = -1;
};

}  // namespace asocktest
