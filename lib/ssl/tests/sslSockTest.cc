// I/O of SSL sockets in clear and encrypted, and the rules of the thread-safe variants.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "logCapture.h"
#include "sslFixture.h"

using namespace ssltest;
using ombrix::test::LogCapture;

namespace {

// An encrypted pair whose server uses a fresh test certificate.
class EncryptedTest : public SSLTest {
protected:
    // The base runs first because it calls SSL_Init. The certificate is set before the pair is
    // built, since the pair's server side handshakes with the default context.
    void SetUp() override
    {
        SSLTest::SetUp();
        SSL_SetCerts(cert_.certFile.c_str(), cert_.keyFile.c_str());
        pair_ = std::make_unique<EncryptedPair>();
        // A fatal assertion in SetUp makes gtest skip the test body, so the tests use both sockets
        // without checking them; TearDown still runs.
        ASSERT_TRUE(pair_->ok);
    }
    void TearDown() override
    {
        // Destroying the pair shuts its TLS sockets down, which has to happen before the base
        // calls SSL_Exit.
        pair_.reset();
        SSLTest::TearDown();
    }
    TestCert cert_;
    std::unique_ptr<EncryptedPair> pair_;
};

}  // namespace

TEST_F(SSLTest, ClearSocketPassesBytesThrough)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // a is created with TRUE for closing on shutdown and b with FALSE; the fcntl checks below tell
    // the two apart.
    SSLSock a = SSL_New(fds[0], TRUE);
    SSLSock b = SSL_New(fds[1], FALSE);
    EXPECT_EQ(SSL_GetFd(a), fds[0]);
    EXPECT_EQ(SSL_Write(a, "abcdef", 6), 6);
    char buf[8] = {};
    // A value other than -1, so that the check below proves the call itself stored -1 when no
    // descriptor came along.
    int passedFd = 42;
    EXPECT_EQ(SSL_RecvDataAndFd(b, buf, 4, &passedFd), 4);
    EXPECT_EQ(passedFd, -1);
    // "ef" still waits in the kernel, yet the count is 0: bytes not yet read from a clear socket
    // are not pending.
    EXPECT_EQ(SSL_Pending(b), 0);
    EXPECT_EQ(SSL_Read(b, buf, sizeof buf), 2);
    EXPECT_FALSE(SSL_WantRead(b));
    EXPECT_FALSE(SSL_WantWrite(b));

    EXPECT_EQ(SSL_Shutdown(a), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // closed on shutdown
    EXPECT_EQ(SSL_Shutdown(b), 0);
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);  // left open
    // The descriptor survived b, so a new socket can wrap it. Setting the flag afterwards has to
    // act like passing TRUE to SSL_New.
    SSLSock c = SSL_New(fds[1], FALSE);
    SSL_SetCloseOnShutdownFlag(c);
    SSL_Shutdown(c);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
}

TEST_F(SSLTest, ZeroLengthReadLoggedOncePerSocket)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(shutdown(fds[1], SHUT_WR), 0);  // the peer stops sending but still reads
    SSLSock sock = SSL_New(fds[0], TRUE);
    LogCapture log;
    char buf[4];
    EXPECT_EQ(SSL_Read(sock, buf, sizeof buf), 0);
    // End of stream persists, so this read returns 0 too, but it must not log a second time.
    EXPECT_EQ(SSL_Read(sock, buf, sizeof buf), 0);
    EXPECT_EQ(log.count("Error: Encountered Apple bug #5202831.  Disconnecting.\n"), 1u);
    SSL_Shutdown(sock);
    // This end was not wrapped in an SSLSock, so the test closes it itself.
    close(fds[1]);
}

TEST_F(SSLTest, FailedSocketRefusesEverything)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SSLSock sock = SSL_New(fds[0], TRUE);
    // The pair underneath works and holds no data, so the refusals below can come only from this
    // flag; a read that ignored it would block.
    sock->connectionFailed = TRUE;
    char buf[4];
    int passedFd;
    struct {
        const char *name;
        std::function<ssize_t()> call;
    } cases[] = {
        {"read", [&] { return SSL_Read(sock, buf, sizeof buf); }},
        {"read with descriptor", [&] { return SSL_RecvDataAndFd(sock, buf, 4, &passedFd); }},
        {"write", [&] { return SSL_Write(sock, "x", 1); }},
        {"safe read", [&] { return SSL_SafeRead(sock, buf, sizeof buf); }},
        {"safe write", [&] { return SSL_SafeWrite(sock, buf, sizeof buf); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that EPERM left by one call cannot satisfy the check of the
        // next.
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, EPERM);
    }
    SSL_Shutdown(sock);
    close(fds[1]);
}

TEST_F(EncryptedTest, ReadsAndWritesThroughTls)
{
    EXPECT_EQ(SSL_Write(pair_->client, "hello world", 11), 11);
    char buf[16] = {};
    EXPECT_EQ(SSL_Read(pair_->server, buf, 5), 5);
    EXPECT_EQ(SSL_Pending(pair_->server), 6);  // the rest of the record is decrypted
    // The tail lands right after "hello", and the zeroed 16-byte buffer supplies the terminator
    // for the string comparison.
    EXPECT_EQ(SSL_Read(pair_->server, buf + 5, 6), 6);
    EXPECT_STREQ(buf, "hello world");
    // Nothing travels in clear.
    EXPECT_EQ(SSL_Write(pair_->server, "secret", 6), 6);
    char raw[512];
    // A plain recv bypasses TLS and shows the bytes as they travel; MSG_PEEK leaves them queued.
    // The search uses memmem because ciphertext can contain zero bytes.
    ssize_t n = recv(SSL_GetFd(pair_->client), raw, sizeof raw, MSG_PEEK);
    ASSERT_GT(n, 0);
    EXPECT_EQ(memmem(raw, n, "secret", 6), nullptr);
}

TEST_F(EncryptedTest, ReadAfterCleanCloseReportsZeroReturn)
{
    SSL_set_quiet_shutdown(pair_->server->sslCnx, 0);  // send close_notify
    SSL_shutdown(pair_->server->sslCnx);
    char buf[4];
    // An orderly close gives -1 here, not the 0 of a clear socket; sslIOError is what identifies
    // it.
    EXPECT_EQ(SSL_Read(pair_->client, buf, sizeof buf), -1);
    EXPECT_EQ(pair_->client->sslIOError, SSL_ERROR_ZERO_RETURN);
}

TEST_F(EncryptedTest, ReadWithoutDataWantsRetry)
{
    // The server has sent no application data, so a blocking read would hang the test.
    SetNonBlocking(SSL_GetFd(pair_->client), true);
    char buf[4];
    errno = 0;
    EXPECT_EQ(SSL_Read(pair_->client, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(pair_->client->sslIOError, SSL_ERROR_WANT_READ);
    EXPECT_TRUE(SSL_WantRead(pair_->client));
    // Wanting a retry is not a failure: the connection stays usable.
    EXPECT_FALSE(pair_->client->connectionFailed);
}

TEST_F(EncryptedTest, SafeReadWaitsForInterruptedWrite)
{
    SSLSock client = pair_->client;
    SetNonBlocking(SSL_GetFd(client), true);
    char buf[16] = {};

    // No data: the read is in progress and a write must wait for it.
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 0);
    EXPECT_EQ(client->ioState, IOSTATE_READ_INPROGRESS);
    // 0 means try again later. The socket could take the byte, but ioState still names the read,
    // so nothing is sent.
    EXPECT_EQ(SSL_SafeWrite(client, (void *)"x", 1), 0);

    ASSERT_EQ(SSL_Write(pair_->server, "data", 4), 4);
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 4);
    EXPECT_EQ(client->ioState, IOSTATE_READY);
    EXPECT_EQ(SSL_SafeWrite(client, (void *)"back", 4), 4);
    // This also shows that the refused "x" was not sent: its record would have come first and made
    // the read return 1.
    EXPECT_EQ(SSL_Read(pair_->server, buf, sizeof buf), 4);

    // An interrupted write blocks reads the same way.
    client->ioState = IOSTATE_WRITE_INPROGRESS;
    // Data is queued first, so the 0 below is due to ioState and not to an empty socket.
    ASSERT_EQ(SSL_Write(pair_->server, "more", 4), 4);
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 0);
    client->ioState = IOSTATE_READY;
    // The refused read consumed nothing, so the same 4 bytes arrive once the state is ready again.
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 4);
}

TEST_F(EncryptedTest, SafeIOGivesWayToAnotherThread)
{
    SSLSock client = pair_->client;
    ASSERT_EQ(SSL_Write(pair_->server, "data", 4), 4);
    char buf[8];
    std::atomic<int> step{0};
    // step carries the handshake between the threads: 1 says the lock is held, 2 tells the holder
    // to release it.
    std::thread holder([&] {
        SyncRecMutex_Lock(&client->spinlock);
        step = 1;
        while (step != 2) {
            std::this_thread::yield();
        }
        SyncRecMutex_Unlock(&client->spinlock);
    });
    while (step != 1) {
        std::this_thread::yield();
    }
    // Both calls must return at once although data is waiting: step becomes 2 only after them, so
    // blocking on the lock would deadlock the test.
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 0);
    EXPECT_EQ(SSL_SafeWrite(client, buf, 1), 0);
    step = 2;
    holder.join();
    EXPECT_EQ(SSL_SafeRead(client, buf, sizeof buf), 4);
}

TEST_F(EncryptedTest, SafeIOFailureEndsTheConnection)
{
    SSL_set_quiet_shutdown(pair_->server->sslCnx, 0);
    SSL_shutdown(pair_->server->sslCnx);
    char buf[4];
    errno = 0;
    // Unlike missing data, a closed peer is final: the safe read fails with EPERM and marks the
    // connection as failed.
    EXPECT_EQ(SSL_SafeRead(pair_->client, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(pair_->client->connectionFailed);
}

TEST_F(SSLTest, SettingsAreStoredAndReturned)
{
    SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_ON);
    EXPECT_EQ(SSL_GetVerifySSLCertificates(), SSL_VERIFY_CERTIFICATES_ON);
    // The default is a separate value; switching verification on above must not change it.
    EXPECT_EQ(SSL_GetDefaultVerifySSLCertificates(), SSL_DEFAULT_VERIFY_CERTIFICATES_OFF);
    SSL_SetDefaultVerifySSLCertificates(SSL_DEFAULT_VERIFY_CERTIFICATES_ON);
    EXPECT_EQ(SSL_GetDefaultVerifySSLCertificates(), SSL_DEFAULT_VERIFY_CERTIFICATES_ON);
    // Restored by hand because the fixture's TearDown does not reset this default.
    SSL_SetDefaultVerifySSLCertificates(SSL_DEFAULT_VERIFY_CERTIFICATES_OFF);

    SSL_SetCerts("a.crt", NULL);
    SSL_SetDHParamFiles(NULL, "b.pem");
    // NULL keeps a name at its default, so in each pair one name is the given one and the other is
    // built in.
    EXPECT_STREQ(SSLGetCertFile(), "a.crt");
    EXPECT_NE(std::string(SSLGetKeyFile()).find("rui.key"), std::string::npos);
    EXPECT_NE(std::string(SSLGetDHParamFile(0)).find("dh512.pem"), std::string::npos);
    EXPECT_STREQ(SSLGetDHParamFile(1), "b.pem");

    EXPECT_EQ(SSL_CTX_get_min_proto_version(SSL_DefaultContext()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(SSL_DefaultContext()), SSL_SESS_CACHE_OFF);
}

TEST_F(SSLTest, LegacyThreadHooksAreHarmless)
{
    SSLLockingCb(CRYPTO_LOCK, 0, __FILE__, __LINE__);
    SSLLockingCb(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
    SSLLockingCb(CRYPTO_LOCK, 1000, __FILE__, __LINE__);  // no such lock
    int count = 5;
    // 5 + 3 = 8: the new value is both returned and stored.
    EXPECT_EQ(SSLAddLockCb(&count, 3, 0, __FILE__, __LINE__), 8);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(SSLThreadIdCb(), (unsigned long)pthread_self());
    // errno is seeded so that a hook which changes it is noticed.
    errno = ENOENT;
    SSLLockingCb(CRYPTO_LOCK, 0, __FILE__, __LINE__);
    SSLLockingCb(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SSLTest, SystemErrorCodes)
{
    SSLSetSystemError(SSL_SOCK_WANT_RETRY);
    EXPECT_EQ(errno, EAGAIN);
    SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
    EXPECT_EQ(errno, EPERM);
    // gtest runs this statement in a child process, which has to die with the text on its standard
    // error.
    EXPECT_DEATH(SSLSetSystemError(7), "NOT_REACHED");
}

TEST_F(SSLTest, DiffieHellmanParameterFiles)
{
    ombrix::test::TempDir dir;
    std::string dh = dir.file("dh.pem");
    // A named group spares the slow search for a prime.
    ASSERT_EQ(system(("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out '" +
                      dh + "' 2>/dev/null")
                         .c_str()),
              0);
    std::string garbage = dir.write("garbage.pem", "not parameters");
    struct {
        const char *name;
        std::string dh512, dh1024;
        bool loaded;
        const char *logged;
    } cases[] = {
        {"both readable", dh, dh, true, nullptr},
        {"one missing", dh, dir.file("missing.pem"), false, "Error opening DH parameter file"},
        {"one unparsable", garbage, dh, false, "Error reading DH parameter file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The module is restarted so that each case begins without the parameters of the one
        // before.
        SSL_Exit();
        SSL_Init(NULL, NULL, NULL);
        SSL_SetDHParamFiles(c.dh512.c_str(), c.dh1024.c_str());
        LogCapture log;
        for (int keyLength : {512, 1024}) {
            DH *params = SSLTmpDHCallback(NULL, 0, keyLength);
            if (c.loaded) {
                // The failing cases are judged by the log alone, since one of their two files is
                // still valid.
                EXPECT_NE(params, nullptr);
            }
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            // A missing set is tried again on the next call.
            log.clear();
            // The log was cleared just before, so a message found now comes from this call.
            SSLTmpDHCallback(NULL, 0, 1024);
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}
