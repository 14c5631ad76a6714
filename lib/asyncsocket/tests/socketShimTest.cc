// The socket shim: the plain path without a control socket, and the vsock path against an
// in-process stand-in of the kernel extension.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

#include "asockTestSupport.h"
#include "kernctl.h"
#include "socketShim.h"
#include "socketShimInt.h"

using namespace asocktest;

namespace {

// The kernel extension's side: vsock sockets are AF_UNIX sockets; a connect goes to a hard
// link of the listener's socket file, which the shim removes once connected.
class FakeVsockExtension {
public:
    struct Entry {
        std::string path;
        uint32 port = 0;
        int target = -1;  // listener a connecting socket goes to
    };
    std::map<int, Entry> sockets;
    std::vector<int> requests;
    std::string controlName;
    int links = 0;

    static FakeVsockExtension *current;

    static const KernCtlProvider provider;

private:
    static int Socket() { return 1000; }
    static int GetInfo(int, struct ctl_info *info)
    {
        current->controlName = info->ctl_name;
        info->ctl_id = 7;
        return 0;
    }
    static int Connect(int, const struct sockaddr_ctl *addr, socklen_t len)
    {
        return addr->sc_id == 7 && addr->sc_family == AF_SYSTEM && len == 32 ? 0 : -1;
    }
    static int Close(int) { return 0; }
    static uint32 Get(const uint8 *b, size_t off)
    {
        uint32 v;
        memcpy(&v, b + off, 4);
        return v;
    }
    static void Put(uint8 *b, size_t off, uint32 v) { memcpy(b + off, &v, 4); }
    static int GetOpt(int, int request, void *buf, socklen_t *len)
    {
        return current->Answer(request, (uint8 *)buf, *len);
    }
    int ListenerOn(uint32 port)
    {
        for (const auto &[fd, e] : sockets) {
            if (e.port == port && e.target == -1) {
                return fd;
            }
        }
        return -1;
    }
    int Answer(int request, uint8 *b, socklen_t len)
    {
        requests.push_back(request);
        int fd = (int)Get(b, request == 1 ? 112 : 0);
        switch (request) {
            case 13:
                Put(b, 0, sockets.count(fd));
                return 0;
            case 1:
                sockets[fd].path = std::string((char *)b);
                Put(b, 104, 0);
                return 0;
            case 2:
                sockets[fd].path = std::string((char *)b + 4);
                return 0;
            case 3: {
                Entry &e = sockets[fd];
                std::string path = e.path;
                if (e.target != -1) {
                    path = sockets[e.target].path + ".link" + std::to_string(links++);
                    if (link(sockets[e.target].path.c_str(), path.c_str()) != 0) {
                        return -1;
                    }
                }
                memset(b, 0, len);
                memcpy(b, path.c_str(), path.size() + 1);
                return 0;
            }
            case 7: {
                uint32 port = Get(b, 8);
                Put(b, 0, ListenerOn(port) != -1 ? EADDRINUSE : 0);
                sockets[fd].port = port;
                return 0;
            }
            case 4: {
                int listener = ListenerOn(Get(b, 8));
                sockets[fd].target = listener;
                Put(b, 0, listener == -1 ? ECONNREFUSED : 0);
                return 0;
            }
            case 10:
                Put(b, 20, 3);  // peer cid
                Put(b, 28, 0);
                return 0;
            case 12:
                sockets[(int)Get(b, 8)].target = fd;
                return 0;
            case 6:
                sockets.erase(fd);
                Put(b, 0, 0);
                return 0;
            case 5:
            case 9:
            case 17:
                Put(b, 0, 0);
                return 0;
            default:
                errno = EOPNOTSUPP;
                return -1;
        }
    }
};

FakeVsockExtension *FakeVsockExtension::current = nullptr;
const KernCtlProvider FakeVsockExtension::provider = {Socket, GetInfo, Connect, GetOpt, Close};

class VsockTest : public AsyncSocketTest {
protected:
    void SetUp() override
    {
        AsyncSocketTest::SetUp();
        FakeVsockExtension::current = &fake_;
        KernCtl_SetProvider(&FakeVsockExtension::provider);
        ASSERT_EQ(SocketShim_OpenControl(), 0);
        fake_.requests.clear();
    }
    void TearDown() override
    {
        SocketShimResetControl();
        KernCtl_SetProvider(NULL);
        FakeVsockExtension::current = nullptr;
        AsyncSocketTest::TearDown();
    }
    FakeVsockExtension fake_;
    ombrix::test::TempDir tmp_;
    ombrix::test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

}  // namespace

TEST(SocketShimTest, WithoutControlEveryCallIsTheSystemCall)
{
    EXPECT_EQ(SocketShim_FamilyVsock(), 32);
    errno = 0;
    EXPECT_EQ(SocketShim_OpenControl(), -1);  // no kernel extension on this host
    EXPECT_EQ(errno, EAFNOSUPPORT);

    int listener = SocketShim_Socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(SocketShim_Bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(SocketShim_Listen(listener, 5), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(SocketShim_GetSockName(listener, (struct sockaddr *)&addr, &len), 0);
    EXPECT_NE(addr.sin_port, 0);

    int client = SocketShim_Socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(SocketShim_Connect(client, (struct sockaddr *)&addr, sizeof addr), 0);
    struct sockaddr_in peerAddr = {};
    len = sizeof peerAddr;
    int server = SocketShim_Accept(listener, (struct sockaddr *)&peerAddr, &len);
    ASSERT_GE(server, 0);
    EXPECT_EQ(ntohl(peerAddr.sin_addr.s_addr), (uint32)INADDR_LOOPBACK);
    len = sizeof peerAddr;
    EXPECT_EQ(SocketShim_GetPeerName(client, (struct sockaddr *)&peerAddr, &len), 0);
    EXPECT_EQ(peerAddr.sin_port, addr.sin_port);

    struct iovec iov[2] = {{(void *)"ab", 2}, {(void *)"cd", 2}};
    EXPECT_EQ(SocketShim_Writev(client, iov, 2), 4);
    EXPECT_EQ(SocketShim_Send(client, "e", 1, 0), 1);
    char buf[8] = {};
    EXPECT_EQ(ReadExactly(server, 5), "abcde");

    ASSERT_EQ(SocketShim_SetNonBlocking(server, TRUE), 0);
    EXPECT_NE(fcntl(server, F_GETFL) & O_NONBLOCK, 0);
    errno = 0;
    EXPECT_EQ(SocketShim_Recv(server, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(SocketShim_SetNonBlocking(server, FALSE), 0);
    EXPECT_EQ(fcntl(server, F_GETFL) & O_NONBLOCK, 0);

    errno = 0;
    EXPECT_EQ(SocketShim_Connect(client, NULL, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SocketShim_SendTo(client, "x", 1, 0, NULL, 0), -1);
    EXPECT_EQ(SocketShim_SendTo(-1, "x", 1, 0, (struct sockaddr *)&addr, sizeof addr), -1);
    // A vsock socket is nothing the system knows.
    EXPECT_EQ(SocketShim_Socket(SocketShim_FamilyVsock(), SOCK_STREAM, 0), -1);

    for (int fd : {client, server, listener}) {
        EXPECT_EQ(SocketShim_Close(fd), 0);
    }
    EXPECT_EQ(SocketShim_Close(client), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SocketShimTest, DatagramsWithoutControl)
{
    int a = SocketShim_Socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(SocketShim_Bind(a, (struct sockaddr *)&addr, sizeof addr), 0);
    socklen_t len = sizeof addr;
    SocketShim_GetSockName(a, (struct sockaddr *)&addr, &len);
    EXPECT_EQ(SocketShim_SendTo(a, "dgram", 5, 0, (struct sockaddr *)&addr, sizeof addr), 5);
    char buf[16];
    struct sockaddr_in from = {};
    len = sizeof from;
    EXPECT_EQ(SocketShim_RecvFrom(a, buf, sizeof buf, 0, (struct sockaddr *)&from, &len), 5);
    EXPECT_EQ(from.sin_port, addr.sin_port);
    SocketShim_Close(a);
}

TEST_F(VsockTest, ControlIsFoundByName)
{
    EXPECT_EQ(fake_.controlName, "com.ombrix.halvar.vsock");
    EXPECT_EQ(SocketShim_OpenControl(), 1000);  // open: the control socket itself
}

TEST_F(VsockTest, BindLengthIsCheckedBeforeAnyRequest)
{
    int fd = SocketShim_Socket(SocketShim_FamilyVsock(), SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    fake_.requests.clear();
    SocketShimVsockAddr addr;
    SocketShim_InitVsockAddr(&addr, 2, 5000);
    for (socklen_t len : {0u, 8u, 15u, 17u, 24u}) {
        SCOPED_TRACE(len);
        errno = 0;
        EXPECT_EQ(SocketShim_Bind(fd, (struct sockaddr *)&addr, len), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_TRUE(fake_.requests.empty());
    SocketShim_Close(fd);
}

TEST_F(VsockTest, WritevOfNothingFails)
{
    int fd = SocketShim_Socket(SocketShim_FamilyVsock(), SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct iovec iov = {(void *)"x", 1};
    EXPECT_EQ(SocketShim_Writev(fd, &iov, 0), -1);
    // A plain descriptor keeps the system call's answer.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(SocketShim_Writev(fds[0], &iov, 0), 0);
    close(fds[0]);
    close(fds[1]);
    SocketShim_Close(fd);
}

TEST_F(VsockTest, ExtensionErrorsBecomeErrno)
{
    int fd = SocketShim_Socket(SocketShim_FamilyVsock(), SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    SocketShimVsockAddr addr;
    SocketShim_InitVsockAddr(&addr, 2, 6000);
    errno = 0;
    EXPECT_EQ(SocketShim_Connect(fd, (struct sockaddr *)&addr, sizeof addr), -1);
    EXPECT_EQ(errno, ECONNREFUSED);  // nobody listens on port 6000
    char buf[4];
    errno = 0;
    EXPECT_EQ(SocketShim_Recv(fd, NULL, 4, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(SocketShim_SendTo(fd, buf, 4, 0, (struct sockaddr *)&addr, 16), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);  // a request the extension refuses
    EXPECT_EQ(SocketShim_Close(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(VsockTest, AsynchronousSocketsOverVsock)
{
    Recorder rec;
    int error = -1;
    AsyncSocket *listener =
        AsyncSocket_ListenVsock(2, 7000, Recorder::Connected, &rec, NULL, &error);
    ASSERT_NE(listener, nullptr) << error;
    Recorder client;
    AsyncSocket *asock =
        AsyncSocket_ConnectVsock(2, 7000, Recorder::Connected, &client, 0, NULL, &error);
    ASSERT_NE(asock, nullptr) << error;
    ASSERT_TRUE(RunUntil([&] { return rec.connected.size() == 1 && client.connected.size(); }));

    AsyncSocket *accepted = rec.connected[0];
    AsyncSocket_SetErrorFn(accepted, Recorder::Error, &rec);
    char buf[5];
    ASSERT_EQ(AsyncSocket_Recv(accepted, buf, 5, (void *)Recorder::Recv, &rec), 0);
    char out[] = "vsock";
    ASSERT_EQ(AsyncSocket_Send(asock, out, 5, NULL, NULL), 0);
    ASSERT_TRUE(RunUntil([&] { return rec.received.size() == 1; }));
    EXPECT_EQ(rec.received[0], "vsock");

    AsyncSocket_Close(accepted);
    AsyncSocket_Close(asock);
    AsyncSocket_Close(listener);
}
