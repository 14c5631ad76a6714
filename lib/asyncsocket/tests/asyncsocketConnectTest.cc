// Connecting, listening and accepting over loopback TCP, datagrams, SSL on an asynchronous
// socket, and the error texts.
#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include "asockTestSupport.h"

using namespace asocktest;

TEST_F(AsyncSocketTest, ListenAndAccept)
{
    Recorder rec;
    int error = -1;
    // Port 0 lets the system pick a free port, which is then read back from the listening
    // descriptor.
    AsyncSocket *listener =
        AsyncSocket_ListenIP(INADDR_LOOPBACK, 0, Recorder::Connected, &rec, NULL, &error);
    ASSERT_NE(listener, nullptr) << error;
    EXPECT_EQ(AsyncSocket_GetState(listener), AsyncSocketListening);
    int port = LocalPort(AsyncSocket_GetFd(listener));

    int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(RunUntil([&] { return rec.connected.size() == 1; }));
    // For a listener the connect callback receives the newly accepted socket, not the listener
    // that was registered.
    AsyncSocket *accepted = rec.connected[0];
    EXPECT_EQ(AsyncSocket_GetState(accepted), AsyncSocketConnected);
    EXPECT_NE(AsyncSocket_GetID(accepted), AsyncSocket_GetID(listener));
    uint32 ip = 0;
    char *ipText = nullptr;
    // The number comes back in host order, so it compares with INADDR_LOOPBACK without htonl. The
    // text is allocated for the caller, who frees it.
    EXPECT_EQ(AsyncSocket_GetRemoteIPAddress(accepted, &ip, &ipText), ASOCKERR_SUCCESS);
    EXPECT_EQ(ip, (uint32)INADDR_LOOPBACK);
    EXPECT_STREQ(ipText, "127.0.0.1");
    free(ipText);
    EXPECT_EQ(AsyncSocket_GetRemoteIPAddress(listener, &ip, NULL), ASOCKERR_GENERIC);

    // Echo one message through the accepted socket.
    Recorder echo;
    AsyncSocket_SetErrorFn(accepted, Recorder::Error, &echo);
    char buf[5];
    // buf serves both directions: the receive stays posted into it while the echo goes out. The
    // client writes a single message of 5 bytes, so nothing overwrites the echo before it is sent.
    echo.onReceive = [&](AsyncSocket *s) { AsyncSocket_Send(s, buf, 5, NULL, NULL); };
    ASSERT_EQ(AsyncSocket_Recv(accepted, buf, 5, (void *)Recorder::Recv, &echo), 0);
    WriteAll(client, "hello");
    ASSERT_TRUE(RunUntil([&] { return echo.received.size() == 1; }));
    // An empty send list means that the whole echo has been written, so the read below needs no
    // further loop turns.
    ASSERT_TRUE(RunUntil([&] { return accepted->sendBufList == NULL; }));
    EXPECT_EQ(ReadExactly(client, 5), "hello");

    close(client);
    // The receive is still posted, which is how the socket notices that the client has gone.
    ASSERT_TRUE(RunUntil([&] { return !echo.errors.empty(); }));
    EXPECT_EQ(echo.errors[0], ASOCKERR_REMOTE_DISCONNECT);
    AsyncSocket_Close(accepted);
    AsyncSocket_Close(listener);
}

TEST_F(AsyncSocketTest, ListenFailures)
{
    int port = 0;
    // Keeps its port bound until the end of the test, so that the first case finds it in use.
    int taken = ListenLoopback(&port);
    struct {
        const char *name;
        std::function<AsyncSocket *(int *)> listen;
        int expected;
    } cases[] = {
        {"address in use",
         [&](int *e) {
             return AsyncSocket_ListenIP(INADDR_LOOPBACK, port, Recorder::Connected, NULL, NULL, e);
         },
         ASOCKERR_BINDADDRINUSE},
        {"unparsable address",
         [&](int *e) {
             // The expected -1 is not one of the ASOCKERR codes; ErrorTexts shows that it has no
             // text of its own.
             return AsyncSocket_Listen("not.an.address", 0, Recorder::Connected, NULL, NULL, e);
         },
         -1},
        {"address not on this host",
         [&](int *e) {
             // This address is reserved for documentation: it parses, unlike the one in the case
             // before, and fails only when the socket is bound to it.
             return AsyncSocket_Listen("192.0.2.1", 0, Recorder::Connected, NULL, NULL, e);
         },
         ASOCKERR_BIND},
        {"no connect function",
         [&](int *e) { return AsyncSocket_ListenIP(INADDR_LOOPBACK, 0, NULL, NULL, NULL, e); },
         ASOCKERR_INVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0, which no case expects, so a call that fails without setting the error is
        // caught.
        int error = 0;
        EXPECT_EQ(c.listen(&error), nullptr);
        EXPECT_EQ(error, c.expected);
    }
    close(taken);
}

TEST_F(AsyncSocketTest, ConnectByNameAndAddress)
{
    int port = 0;
    int server = ListenLoopback(&port);
    struct {
        const char *name;
        std::function<AsyncSocket *(Recorder *, int *)> connect;
        // Whether AsyncSocket_GetRemoteIPAddress succeeds once connected: it does after connecting
        // by name, but not after AsyncSocket_ConnectIP.
        bool knowsPeer;
    } cases[] = {
        {"host name",
         [&](Recorder *r, int *e) {
             return AsyncSocket_Connect("localhost", port, Recorder::Connected, r, 0, NULL, e);
         },
         true},
        {"address in host order",
         [&](Recorder *r, int *e) {
             return AsyncSocket_ConnectIP(INADDR_LOOPBACK, port, Recorder::Connected, r, 0, NULL,
                                          e);
         },
         false},
        {"address in network order",
         [&](Recorder *r, int *e) {
             // On a little-endian machine htonl turns 0x7F000001 into 0x0100007F. The flag says
             // that the bytes are already in network order; without it the same value would mean
             // 1.0.0.127.
             return AsyncSocket_ConnectIP(htonl(INADDR_LOOPBACK), port, Recorder::Connected, r,
                                          ASOCKCONN_ADDR_IN_NETWORK_ORDER, NULL, e);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        int error = -1;
        AsyncSocket *asock = c.connect(&rec, &error);
        ASSERT_NE(asock, nullptr) << error;
        ASSERT_TRUE(RunUntil([&] { return rec.connected.size() == 1; }));
        EXPECT_EQ(rec.connected[0], asock);
        EXPECT_EQ(AsyncSocket_GetState(asock), AsyncSocketConnected);
        EXPECT_EQ(AsyncSocket_GetRemoteIPAddress(asock, NULL, NULL) == ASOCKERR_SUCCESS,
                  c.knowsPeer);
        // The connection is already established when the connect callback has run, so it waits in
        // the backlog and this blocking accept returns without the loop's help.
        int peer = accept(server, NULL, NULL);
        char out[] = "hi";
        AsyncSocket_SetErrorFn(asock, Recorder::Error, &rec);
        // No loop turn follows before the peer reads, so both bytes must have been written when
        // this call returns.
        EXPECT_EQ(AsyncSocket_SendBlocking(asock, out, 2, NULL, 1000), 0);
        EXPECT_EQ(ReadExactly(peer, 2), "hi");
        close(peer);
        AsyncSocket_Close(asock);
    }
    close(server);
}

TEST_F(AsyncSocketTest, ConnectFailures)
{
    RefusingPort refusing;
    int port = refusing.port();

    // Refused: reported through the error callback, or closing the socket without one.
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler);
        Recorder rec;
        AsyncSocket *asock =
            AsyncSocket_ConnectIP(INADDR_LOOPBACK, port, Recorder::Connected, &rec, 0, NULL, NULL);
        ASSERT_NE(asock, nullptr);
        if (withHandler) {
            // The refusal is reported from the loop, which has not turned since the connect, so a
            // handler set now is still in time.
            AsyncSocket_SetErrorFn(asock, Recorder::Error, &rec);
            ASSERT_TRUE(RunUntil([&] { return !rec.errors.empty(); }));
            EXPECT_EQ(rec.errors[0], ASOCKERR_GENERIC);
            // The callback carries only the generic code; the system's reason is kept on the
            // socket and has to be read before the close.
            EXPECT_EQ(AsyncSocket_GetGenericErrno(asock), ECONNREFUSED);
            AsyncSocket_Close(asock);
        } else {
            // With no handler to record the failure, the log line is what the test waits for.
            // asock must not be used after that, not even to close it.
            LogCapture log;
            ASSERT_TRUE(RunUntil([&] { return log.contains("SO_ERROR for connect"); }));
            // The socket closed itself: its registrations are gone.
            AwaitLoopPass();
        }
        EXPECT_TRUE(rec.connected.empty());
    }

    int error = 0;
    // The name lookup fails inside the call, so the failure comes back through the error argument
    // with no socket, whereas a refused connection yields a socket first and fails later.
    EXPECT_EQ(
        AsyncSocket_Connect("no-such-host.invalid", 80, Recorder::Connected, NULL, 0, NULL, &error),
        nullptr);
    EXPECT_EQ(error, ASOCKERR_CONNECT);
    // error still holds ASOCKERR_CONNECT from the call above, so finding ASOCKERR_INVAL proves
    // that this call set it.
    EXPECT_EQ(AsyncSocket_Connect("localhost", 80, NULL, NULL, 0, NULL, &error), nullptr);
    EXPECT_EQ(error, ASOCKERR_INVAL);
}

TEST_F(AsyncSocketTest, WaitForConnection)
{
    Recorder rec;
    AsyncSocket *listener =
        AsyncSocket_ListenIP(INADDR_LOOPBACK, 0, Recorder::Connected, &rec, NULL, NULL);
    ASSERT_NE(listener, nullptr);
    // No client exists yet, so the full 30 ms pass. The timeout leaves the listener usable: the
    // same socket accepts a connection further down.
    EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 30), ASOCKERR_TIMEOUT);

    Recorder client;
    AsyncSocket *connecting =
        AsyncSocket_ConnectIP(INADDR_LOOPBACK, LocalPort(AsyncSocket_GetFd(listener)),
                              Recorder::Connected, &client, 0, NULL, NULL);
    ASSERT_NE(connecting, nullptr);
    // The system completes the handshake from the listener's backlog, so the connecting side can
    // finish before anything was accepted. The wait also delivers the connect callback itself: the
    // test has not turned the loop, yet client.connected gains its entry.
    EXPECT_EQ(AsyncSocket_WaitForConnection(connecting, 1000), ASOCKERR_SUCCESS);
    EXPECT_EQ(client.connected.size(), 1u);
    EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 1000), ASOCKERR_SUCCESS);
    ASSERT_EQ(rec.connected.size(), 1u);
    // An already connected socket succeeds even with a timeout of 0, since there is nothing to
    // wait for.
    EXPECT_EQ(AsyncSocket_WaitForConnection(rec.connected[0], 0), ASOCKERR_SUCCESS);
    AwaitLoopPass();  // the connect callback was withdrawn: no second call
    EXPECT_EQ(client.connected.size(), 1u);

    AsyncSocket_Close(rec.connected[0]);
    AsyncSocket_Close(connecting);
    AsyncSocket_Close(listener);
}

namespace {

// Receive callback for datagram sockets, which get the sender's address as two further arguments.
// AsyncSocket_Recv takes the function as void *, so the compiler cannot check that the signature
// fits the kind of socket. data must point to the vector of text and port pairs that the test
// reads.
void RecvFrom(void *buf, int len, AsyncSocket *asock, void *data, struct sockaddr *addr,
              int addrLen)
{
    UNUSED_VARIABLE(asock);
    auto *got = (std::vector<std::pair<std::string, int>> *)data;
    // An address of any other size, such as an IPv6 one, is recorded as port -1, which no
    // comparison in the test accepts.
    int port = addrLen == (int)sizeof(sockaddr_in) ? ntohs(((sockaddr_in *)addr)->sin_port) : -1;
    got->emplace_back(std::string((char *)buf, len), port);
}

}  // namespace

// The socket sends to itself, so the sender's port reported with each datagram must equal its own
// port.
TEST_F(AsyncSocketTest, Datagrams)
{
    std::vector<std::pair<std::string, int>> got;
    Recorder rec;
    AsyncSocket *udp = AsyncSocket_CreateUDP(NULL, NULL, NULL, NULL);
    ASSERT_NE(udp, nullptr);
    AsyncSocket_SetErrorFn(udp, Recorder::Error, &rec);
    int port = LocalPort(AsyncSocket_GetFd(udp));
    char buf[64];
    // One posted receive serves all three datagrams. Each is delivered by itself although it is
    // shorter than the 64 bytes, whereas a stream receive waits until its buffer is full.
    ASSERT_EQ(AsyncSocket_Recv(udp, buf, sizeof buf, (void *)RecvFrom, &got), 0);

    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char a[] = "by name", b[] = "by address", c[] = "by sockaddr";
    // The address type decides what the last two arguments mean: a host name and port, an address
    // and port both in host order, or a sockaddr, whose fields are in network order, and its
    // length. The lengths 7, 10 and 11 leave out the terminating zero.
    EXPECT_EQ(AsyncSocket_SendTo(udp, a, 7, ASOCKADDR_HOSTNAME, "localhost", port), 0);
    EXPECT_EQ(AsyncSocket_SendTo(udp, b, 10, ASOCKADDR_IPADDRESS, (uint32)INADDR_LOOPBACK, port),
              0);
    EXPECT_EQ(AsyncSocket_SendTo(udp, c, 11, ASOCKADDR_SOCKADDR, (struct sockaddr *)&to,
                                 (socklen_t)sizeof to),
              0);
    ASSERT_TRUE(RunUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got[0], std::make_pair(std::string("by name"), port));
    EXPECT_EQ(got[1], std::make_pair(std::string("by address"), port));
    EXPECT_EQ(got[2], std::make_pair(std::string("by sockaddr"), port));

    LogCapture log;
    EXPECT_EQ(AsyncSocket_SendTo(udp, a, 7, ASOCKADDR_HOSTNAME, "no-such-host.invalid", port),
              ASOCKERR_GENERIC);
    EXPECT_TRUE(log.contains("SOCKET getaddrinfo failed for host no-such-host.invalid"));
    // A failed lookup is reported by the return value alone; the error callback stays silent and
    // the socket remains open.
    EXPECT_TRUE(rec.errors.empty());
    AsyncSocket_Close(udp);
}

TEST_F(AsyncSocketTest, ErrorTexts)
{
    struct {
        // Written as plain numbers, so giving an existing ASOCKERR constant another value does not
        // change what is checked here. 7 lies inside the range but has no text, while 13 and -1
        // lie just outside it; all three give the unknown text and a warning.
        int code;
        const char *message;
        bool warns;
    } cases[] = {
        {0, "@&!*@*@(msg.asyncsocket.success)Success", false},
        {1, "@&!*@*@(msg.asyncsocket.generic)Generic asyncsocket error", false},
        {2, "@&!*@*@(msg.asyncsocket.timeout)Time-out error", false},
        {3, "@&!*@*@(msg.asyncsocket.notconnected)Local socket not connected", false},
        {4, "@&!*@*@(msg.asyncsocket.remotedisconnect)Remote disconnection", false},
        {5, "@&!*@*@(msg.asyncsocket.invalid)Invalid parameters", false},
        {6, "@&!*@*@(msg.asyncsocket.connect)Connection error", false},
        {7, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", true},
        {8, "@&!*@*@(msg.asyncsocket.poll)Poll registration error", false},
        {9, "@&!*@*@(msg.asyncsocket.closed)Closed socket", false},
        {10, "@&!*@*@(msg.asyncsocket.bind)Socket bind error", false},
        {11, "@&!*@*@(msg.asyncsocket.bindaddrinuse)Socket bind address already in use", false},
        {12, "@&!*@*@(msg.asyncsocket.listen)Socket listen error", false},
        {13, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", true},
        {-1, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh capture per case keeps the warning of one bad code from being found in the next
        // case.
        LogCapture log;
        EXPECT_STREQ(AsyncSocket_MsgError(c.code), c.message);
        EXPECT_EQ(
            log.contains("AsyncSocket_MsgError was passed bad code " + std::to_string(c.code)),
            c.warns);
        // The plain text is what follows the first closing parenthesis: for code 2, "Time-out
        // error" without its message identifier. This relies on no identifier containing a
        // parenthesis.
        EXPECT_STREQ(AsyncSocket_Err2String(c.code), strchr(c.message, ')') + 1);
    }
}

TEST_F(AsyncSocketTest, NullSocketArguments)
{
    LogCapture log;
    EXPECT_EQ(AsyncSocket_SetErrorFn(nullptr, NULL, NULL), ASOCKERR_INVAL);
    EXPECT_EQ(AsyncSocket_SetDrainTimeout(nullptr, 1), ASOCKERR_INVAL);
    EXPECT_EQ(AsyncSocket_GetID(nullptr), ASOCKERR_INVAL);
    EXPECT_EQ(AsyncSocket_GetState(nullptr), ASOCKERR_INVAL);
    // A null socket counts as full, so a caller that asks before sending holds its data back.
    EXPECT_TRUE(AsyncSocket_IsSendBufferFull(nullptr));
    EXPECT_EQ(AsyncSocket_Close(nullptr), ASOCKERR_INVAL);
    EXPECT_EQ(AsyncSocket_Init(), ASOCKERR_SUCCESS);
    EXPECT_TRUE(log.contains("SOCKET SetErrorFn called with invalid arguments!"));
    EXPECT_TRUE(log.contains("SOCKET SetDrainTimeout called with invalid arguments!"));
}

TEST_F(AsyncSocketTest, SocketIdsCountUp)
{
    FdPair a, b;
    AsyncSocket *first = AsyncSocket_AttachToFd(a.mine, NULL, NULL);
    AsyncSocket *second = AsyncSocket_AttachToFd(b.mine, NULL, NULL);
    // Earlier tests in the same process may have used up numbers, so only the lower bound is
    // fixed. The step of exactly 1 holds because no socket is created between the two attachments.
    EXPECT_GE(AsyncSocket_GetID(first), 1);
    EXPECT_EQ(AsyncSocket_GetID(second), AsyncSocket_GetID(first) + 1);
    EXPECT_EQ(AsyncSocket_UseNodelay(first, TRUE), ASOCKERR_GENERIC);  // not TCP
    EXPECT_EQ(AsyncSocket_GetGenericErrno(first), EOPNOTSUPP);
    AsyncSocket_Close(first);
    AsyncSocket_Close(second);
}

TEST_F(AsyncSocketTest, SslOnAnAsynchronousSocket)
{
    SSL_Init(NULL, NULL, NULL);
    TestCert cert;
    OpensslServer server(cert);
    ASSERT_GT(server.port(), 0);
    int port = server.port();

    Recorder rec;
    AsyncSocket *asock =
        AsyncSocket_ConnectIP(INADDR_LOOPBACK, port, Recorder::Connected, &rec, 0, NULL, NULL);
    ASSERT_NE(asock, nullptr);
    // TLS is started over the connected descriptor, so the TCP connection has to be complete
    // first.
    ASSERT_EQ(AsyncSocket_WaitForConnection(asock, 5000), ASOCKERR_SUCCESS);
    AsyncSocket_SetErrorFn(asock, Recorder::Error, &rec);
    // Everything but the thumbprint stays zero, so the server's certificate is identified by that
    // text. snprintf keeps it terminated within the fixed array.
    SSLVerifyParam param = {};
    snprintf(param.thumbprintString, sizeof param.thumbprintString, "%s",
             cert.OpensslThumbprint().c_str());
    ASSERT_TRUE(AsyncSocket_ConnectSSL(asock, &param));

    // The reversed line comes back as one record: after the first 3 bytes the rest is
    // already decrypted and is delivered without the descriptor becoming readable again.
    char out[] = "abcdef\n";
    ASSERT_EQ(AsyncSocket_Send(asock, out, 7, NULL, NULL), 0);
    char in[3];
    ASSERT_EQ(AsyncSocket_Recv(asock, in, 3, (void *)Recorder::Recv, &rec), 0);
    // The reply "fedcba\n" has 7 bytes: the 3-byte receive delivers "fed" and "cba", and one byte
    // is left over.
    ASSERT_TRUE(RunUntil([&] { return rec.received.size() >= 2; }));
    // One more full pass would expose a third delivery made too early.
    AwaitLoopPass();
    std::string all;
    for (const auto &r : rec.received) {
        all += r;
    }
    EXPECT_EQ(all, "fedcba");
    EXPECT_EQ(asock->recvPos, 1);  // "\n" waits for two more bytes
    AsyncSocket_Close(asock);
    SSL_Exit();
}
