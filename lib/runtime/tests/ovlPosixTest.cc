#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ovl.h"

namespace {

// Both ends of a socket pair; end 0 goes into the overlapped record unless taken.
class SocketPair {
public:
    explicit SocketPair(bool nonBlocking = true)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        if (nonBlocking) {
            fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair()
    {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Hands end 0 to a record that closes it.
    int take()
    {
        int fd = fds_[0];
        fds_[0] = -1;
        return fd;
    }
    int peer() const { return fds_[1]; }
    void closePeer()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};

class OvlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(Ovl_Init());
        ASSERT_EQ(Ovl_Open(pair_.take(), OVL_KIND_FD, &h_), OVL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        Ovl_Close(h_);
        Ovl_Exit();
    }

    // Writes until the socket refuses more; returns the status that stopped it.
    OvlStatus FillSendBuffer()
    {
        static char block[65536];
        size_t count;
        OvlStatus status;
        while ((status = Ovl_Initiate(h_, OVL_DIR_WRITE, block, sizeof block, &count)) ==
               OVL_STATUS_SUCCESS) {
        }
        return status;
    }

    SocketPair pair_;
    OvlHandle h_ = NULL;
};

TEST_F(OvlTest, OpenStoresTheDescriptorAsBothEvents)
{
    int readFd = -2, writeFd = -2;
    EXPECT_EQ(Ovl_GetEvent(h_, OVL_DIR_READ, &readFd), OVL_STATUS_SUCCESS);
    EXPECT_EQ(Ovl_GetEvent(h_, OVL_DIR_WRITE, &writeFd), OVL_STATUS_SUCCESS);
    EXPECT_EQ(readFd, (int)h_->handle);
    EXPECT_EQ(writeFd, (int)h_->handle);

    int fd = 7;
    EXPECT_EQ(Ovl_GetEvent(h_, 2, &fd), OVL_STATUS_INVALID_ARGS);
    EXPECT_EQ(fd, -1);
}

TEST_F(OvlTest, ReadCompletesAtOnceOrStaysPending)
{
    char buf[16];
    size_t count = 99;
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_READ, buf, sizeof buf, &count), OVL_STATUS_PENDING);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_READ, buf, sizeof buf, &count), OVL_STATUS_BUSY);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_READ, &count), OVL_STATUS_PENDING);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_WRITE, &count), OVL_STATUS_NOT_PENDING);

    ASSERT_EQ(write(pair_.peer(), "hello", 5), 5);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_READ, &count), OVL_STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, count), "hello");
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_READ, &count), OVL_STATUS_NOT_PENDING);

    ASSERT_EQ(write(pair_.peer(), "abc", 3), 3);
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_READ, buf, 2, &count), OVL_STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, count), "ab");
}

TEST_F(OvlTest, WriteMeetsAFullSocket)
{
    EXPECT_EQ(FillSendBuffer(), OVL_STATUS_PENDING);
    char more[1] = {'x'};
    size_t count;
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_WRITE, more, 1, &count), OVL_STATUS_BUSY);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_READ, &count), OVL_STATUS_NOT_PENDING);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_WRITE, &count), OVL_STATUS_PENDING);

    std::vector<char> sink(1 << 20);
    ASSERT_GT(read(pair_.peer(), sink.data(), sink.size()), 0);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_WRITE, &count), OVL_STATUS_SUCCESS);
    EXPECT_GT(count, 0u);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_WRITE, &count), OVL_STATUS_NOT_PENDING);
}

TEST_F(OvlTest, EndOfStreamAndErrors)
{
    char buf[4];
    size_t count = 42;
    pair_.closePeer();
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_READ, buf, sizeof buf, &count), OVL_STATUS_EOF);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_READ, &count), OVL_STATUS_NOT_PENDING);

    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_WRITE, buf, sizeof buf, &count), OVL_STATUS_ERROR);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(Ovl_Complete(h_, OVL_DIR_WRITE, &count), OVL_STATUS_NOT_PENDING);
}

TEST_F(OvlTest, WriteOfNothingSucceeds)
{
    size_t count = 5;
    EXPECT_EQ(Ovl_Initiate(h_, OVL_DIR_WRITE, (void *)"", 0, &count), OVL_STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(OvlTest, InvalidDirections)
{
    char buf[1];
    size_t count;
    EXPECT_EQ(Ovl_Initiate(h_, 2, buf, 1, &count), OVL_STATUS_INVALID_ARGS);
    EXPECT_EQ(Ovl_Complete(h_, 2, &count), OVL_STATUS_INVALID_ARGS);
}

std::atomic<int> interruptions;

void CountInterruption(int)
{
    interruptions++;
}

// A blocking read that a signal interrupts is retried until the data arrives.
TEST(Ovl, InterruptedReadIsRetried)
{
    SocketPair pair(false);
    struct sigaction sa = {}, old;
    sa.sa_handler = CountInterruption;  // no SA_RESTART: the read fails with EINTR
    sigaction(SIGUSR1, &sa, &old);
    interruptions = 0;

    ASSERT_TRUE(Ovl_Init());
    OvlHandle h;
    ASSERT_EQ(Ovl_Open(pair.take(), OVL_KIND_FD, &h), OVL_STATUS_SUCCESS);
    pthread_t reader = pthread_self();
    std::thread peer([&] {
        usleep(50 * 1000);
        pthread_kill(reader, SIGUSR1);
        usleep(50 * 1000);
        EXPECT_EQ(write(pair.peer(), "late", 4), 4);
    });
    char buf[8];
    size_t count = 0;
    EXPECT_EQ(Ovl_Initiate(h, OVL_DIR_READ, buf, sizeof buf, &count), OVL_STATUS_SUCCESS);
    peer.join();
    EXPECT_EQ(std::string(buf, count), "late");
    EXPECT_EQ(interruptions, 1);

    Ovl_Close(h);
    Ovl_Exit();
    sigaction(SIGUSR1, &old, NULL);
}

TEST(Ovl, NothingWorksBeforeInit)
{
    OvlHandleRecord rec = {};
    OvlHandle h = &rec;
    OvlHandle out = NULL;
    char buf[1];
    size_t count;
    int fd = 3;
    EXPECT_EQ(Ovl_Open(0, OVL_KIND_FD, &out), OVL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Ovl_GetEvent(h, OVL_DIR_READ, &fd), OVL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(fd, 3);
    EXPECT_EQ(Ovl_Initiate(h, OVL_DIR_READ, buf, 1, &count), OVL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(Ovl_Complete(h, OVL_DIR_READ, &count), OVL_STATUS_NOT_INITIALIZED);

    // Counted: the module stays usable until the last exit.
    ASSERT_TRUE(Ovl_Init());
    ASSERT_TRUE(Ovl_Init());
    Ovl_Exit();
    EXPECT_EQ(Ovl_GetEvent(h, OVL_DIR_READ, &fd), OVL_STATUS_SUCCESS);
    Ovl_Exit();
    EXPECT_EQ(Ovl_GetEvent(h, OVL_DIR_READ, &fd), OVL_STATUS_NOT_INITIALIZED);
}

TEST(Ovl, UnknownKindAllocatesNothing)
{
    ASSERT_TRUE(Ovl_Init());
    OvlHandle out = NULL;
    EXPECT_EQ(Ovl_Open(0, 2, &out), OVL_STATUS_INVALID_ARGS);
    EXPECT_EQ(Ovl_Open(0, UINT32_MAX, &out), OVL_STATUS_INVALID_ARGS);
    EXPECT_EQ(out, nullptr);
    Ovl_Exit();
}

}  // namespace
