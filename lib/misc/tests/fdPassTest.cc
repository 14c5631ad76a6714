/*
 * Sends a pipe's write end over a Unix socket pair and checks that the received descriptor is a
 * new one for the same pipe, then tries data without a descriptor and a closed peer.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fdPass.h"

namespace {

TEST(FdPass, ADescriptorTravelsWithItsDataAndDataAloneCarriesNone)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    int value = 42;
    ASSERT_EQ(FdPass_Send(pair[0], &value, sizeof value, pipeFds[1], 0), (ssize_t)sizeof value);
    int got = 0;
    int fd = -1;
    ASSERT_EQ(FdPass_Recv(pair[1], &got, sizeof got, &fd, MSG_CMSG_CLOEXEC), (ssize_t)sizeof got);
    EXPECT_EQ(got, 42);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fd, pipeFds[1]);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(fd, "x", 1), 1);  // the received descriptor is the pipe's write end
    char c = 0;
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fd);

    ASSERT_EQ(FdPass_Send(pair[0], &value, sizeof value, -1, 0), (ssize_t)sizeof value);
    // Set to something other than -1, so the check proves that Recv overwrote it.
    fd = 7;
    ASSERT_EQ(FdPass_Recv(pair[1], &got, sizeof got, &fd, 0), (ssize_t)sizeof got);
    EXPECT_EQ(fd, -1);

    close(pair[0]);
    EXPECT_EQ(FdPass_Recv(pair[1], &got, sizeof got, &fd, 0), 0);
    EXPECT_EQ(fd, -1);
    // Sending to a closed peer would raise SIGPIPE and end the test program; MSG_NOSIGNAL turns
    // that into a plain error return.
    EXPECT_EQ(FdPass_Send(pair[1], &value, sizeof value, pipeFds[0], MSG_NOSIGNAL), -1);
    close(pair[1]);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
