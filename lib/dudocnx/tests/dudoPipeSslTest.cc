// Stream pipes over encrypted sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "dudoPipe_Streams.h"
#include "mempool.h"
#include "ssl.h"
#include "testSupport.h"

namespace {

// Reads the descriptor's flags first and adds O_NONBLOCK to them, so the flags already set survive
// F_SETFL.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

class SslPipeTest : public ::testing::Test {
protected:
    // One self-signed certificate for the suite, made by the openssl tool.
    static void SetUpTestSuite()
    {
        certDir_ = new ombrix::test::TempDir();
        std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
            "-subj /CN=localhost -keyout '" +
            certDir_->file("key.pem") + "' -out '" + certDir_->file("cert.pem") + "' 2>/dev/null";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete certDir_;
        certDir_ = NULL;
    }

    void SetUp() override
    {
        // Without this, a write to a socket whose peer has closed would raise SIGPIPE and end the
        // whole test process instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        SSL_Init(NULL, NULL, NULL);
        SSL_SetCerts(certDir_->file("cert.pem").c_str(), certDir_->file("key.pem").c_str());
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SSLSock server = SSL_New(fds[0], TRUE);
        SSLSock client = SSL_New(fds[1], TRUE);
        bool accepted = false;
        // Each side of the handshake waits for bytes from the other, and the sockets are still
        // blocking, so the accepting half needs its own thread. The result is read only after
        // join, which makes the plain bool enough.
        std::thread acceptor([&] { accepted = SSL_Accept(server) && SSL_CompleteAccept(server); });
        bool connected = SSL_Connect(client);
        acceptor.join();
        ASSERT_TRUE(accepted && connected);
        // Done only after the handshake. From here on one thread drives both pipes in turn, and a
        // blocking descriptor could stall it while the other end waits to be served.
        SetNonBlocking(fds[0]);
        SetNonBlocking(fds[1]);
        serverFd_ = fds[0];
        server_ = DudoPipe_AllocOnStreams((intptr_t)server, TRUE);
        client_ = DudoPipe_AllocOnStreams((intptr_t)client, TRUE);
        ASSERT_NE(server_, nullptr);
        ASSERT_NE(client_, nullptr);
        server_->AddRef(server_);
        client_->AddRef(client_);
        MemPool_InitMalloc(&pool_);
    }
    void TearDown() override
    {
        // A test that releases an end itself sets the pointer to NULL, which skips both the
        // release and the descriptor check here.
        if (client_ != NULL) {
            client_->Release(client_);
        }
        if (server_ != NULL) {
            server_->Release(server_);
            EXPECT_EQ(fcntl(serverFd_, F_GETFD), -1);  // shut down with its descriptor
        }
        SSL_Exit();
    }

    // Moves bytes both ways until the receiver holds a whole message.
    void Deliver(IDudoPipe *sender, IDudoPipe *receiver)
    {
        // Both ends are pumped in turn because a large message fills the socket long before it is
        // complete. ProcessIO may answer with either success code, so just negative results fail,
        // and the round limit turns a stall into a failure.
        for (int rounds = 0; !(receiver->GetIoState(receiver) & DUDO_PIPE_READABLE); rounds++) {
            ASSERT_LT(rounds, 100000);
            ASSERT_GE(sender->ProcessIO(sender), 0);
            ASSERT_GE(receiver->ProcessIO(receiver), 0);
        }
    }

    static ombrix::test::TempDir *certDir_;
    int serverFd_ = -1;
    IDudoPipe *server_ = NULL;
    IDudoPipe *client_ = NULL;
    MemPool pool_;
};

ombrix::test::TempDir *SslPipeTest::certDir_ = NULL;

TEST_F(SslPipeTest, EventsAreTheSocketsDescriptor)
{
    EXPECT_EQ(server_->GetEvent(server_, DUDO_PIPE_EVENT_READ), serverFd_);
    EXPECT_EQ(server_->GetEvent(server_, DUDO_PIPE_EVENT_WRITE), serverFd_);
}

TEST_F(SslPipeTest, MessagesRoundTrip)
{
    // 3 MiB of 'z' with a varying letter at each 1021st byte: 'a' at 0, 'h' at 1021 (1021 % 26 =
    // 7), 'o' at 2042. A chunk lost or out of place then shows in the comparison.
    std::string big(3 << 20, 'z');
    for (size_t i = 0; i < big.size(); i += 1021) {
        big[i] = 'a' + i % 26;
    }
    ASSERT_EQ(client_->WriteStr(client_, "hello"), DUDO_S_OK);
    ASSERT_EQ(client_->WriteStr(client_, big.c_str()), DUDO_S_OK);
    ASSERT_EQ(client_->Flush(client_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    EXPECT_EQ(client_->GetIoState(client_), 0u);  // the encrypted write is in flight
    Deliver(client_, server_);

    char buf[16];
    EXPECT_EQ(server_->ReadStr(server_, buf, sizeof buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "hello");
    char *str = NULL;
    // DUDO_S_FALSE tells that the last token of the last whole message was taken; the read of
    // "hello" gave DUDO_S_OK because the big token was still waiting.
    EXPECT_EQ(server_->AllocReadStr(server_, &pool_, &str), DUDO_S_FALSE);
    EXPECT_EQ(std::string(str), big);
    free(str);

    ASSERT_EQ(server_->WriteStr(server_, "back"), DUDO_S_OK);
    ASSERT_EQ(server_->Flush(server_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    // BlockTimeout does the reading itself, so Deliver is not needed for this short answer.
    EXPECT_EQ(client_->BlockTimeout(client_, DUDO_PIPE_WAIT_RECV, 2000), DUDO_S_OK);
    EXPECT_EQ(client_->ReadStr(client_, buf, sizeof buf), DUDO_S_FALSE);
    EXPECT_STREQ(buf, "back");
}

TEST_F(SslPipeTest, APeerThatGoesAwayBreaksThePipe)
{
    server_->Release(server_);
    server_ = NULL;
    // The call that meets the end of the stream reports the failed read; calls after it report the
    // broken pipe.
    EXPECT_EQ(client_->BlockTimeout(client_, DUDO_PIPE_WAIT_RECV, 2000), DUDO_E_PIPE_READ_FAILED);
    EXPECT_NE(client_->GetIoState(client_) & DUDO_PIPE_BROKEN, 0u);
    EXPECT_EQ(client_->ProcessIO(client_), DUDO_E_PIPE_BROKEN);
}

}  // namespace
