// Kernel controls: none on this host, and a provider answering in their place.
#include <errno.h>

#include <gtest/gtest.h>

#include "kernctl.h"

namespace {

int lastRequest = -1;

// The entries follow the field order of KernCtlProvider: socket, getInfo, connect, getOpt, close.
// The distinct results 5 and 9 show that an answer came from here.
const KernCtlProvider kProvider = {
    [] { return 5; },
    [](int, struct ctl_info *info) {
        info->ctl_id = 9;
        return 0;
    },
    [](int, const struct sockaddr_ctl *, socklen_t) { return 0; },
    [](int, int request, void *, socklen_t *) {
        lastRequest = request;
        return 0;
    },
    [](int) { return 0; },
};

}  // namespace

TEST(KernCtlTest, NoControlWithoutProvider)
{
    struct ctl_info info = {};
    errno = 0;
    EXPECT_EQ(KernCtl_Socket(), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    uint8 buf[4];
    socklen_t len = sizeof buf;
    EXPECT_EQ(KernCtl_GetInfo(3, &info), -1);
    EXPECT_EQ(KernCtl_GetOpt(3, 13, buf, &len), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(KernCtl_Close(3), -1);
    // 1 + 1 + 2 + 4 + 4 + 5 * 4 bytes make 32, so the struct holds no padding.
    EXPECT_EQ(sizeof(struct sockaddr_ctl), 32u);
}

TEST(KernCtlTest, ProviderAnswers)
{
    KernCtl_SetProvider(&kProvider);
    struct ctl_info info = {};
    EXPECT_EQ(KernCtl_Socket(), 5);
    EXPECT_EQ(KernCtl_GetInfo(5, &info), 0);
    EXPECT_EQ(info.ctl_id, 9u);
    uint8 buf[4];
    socklen_t len = sizeof buf;
    EXPECT_EQ(KernCtl_GetOpt(5, 17, buf, &len), 0);
    EXPECT_EQ(lastRequest, 17);
    // The provider is shared by the whole process; left installed, it would make
    // NoControlWithoutProvider fail if that test ran later.
    KernCtl_SetProvider(NULL);
    EXPECT_EQ(KernCtl_Socket(), -1);
}
