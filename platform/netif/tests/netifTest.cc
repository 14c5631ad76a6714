/*
 * Runs the interface calls against real kernel interfaces: first names that do not exist, then the
 * loopback of a new network namespace, taken up, given an address, stripped of it and taken down
 * again. The second test is skipped without root.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "netif.h"
#include "testSupport.h"

namespace {

TEST(NetIf, MissingInterfacesAreReportedAsSuch)
{
    int sock = NetIf_OpenSocket();
    ASSERT_GE(sock, 0);
    uint32_t flags = 0;
    EXPECT_EQ(ENODEV, NetIf_GetFlags(sock, "nosuchif0", &flags, NULL));
    // The failure comes from the initial flag read, so no write is attempted.
    EXPECT_EQ(ENODEV, NetIf_ChangeFlags(sock, "nosuchif0", NETIF_FLAG_UP, 0, NULL));
    // A name longer than the system's limit is cut, not overrun.
    EXPECT_EQ(ENODEV, NetIf_GetFlags(sock, "a-name-far-longer-than-sixteen", &flags, NULL));
    close(sock);
}

// The loopback of a fresh network namespace: down, without an address.
TEST(NetIf, FlagsAndAddressOfAnInterface)
{
    int status = ombrix::test::RunInChild([]() {
        // unshare moves the calling process into its own network namespace, so the later changes
        // to "lo" do not reach the host's loopback.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
            return ombrix::test::kChildSkipped;
        }
        int sock = NetIf_OpenSocket();
        uint32_t flags = 0, native = 0;
        CHILD_REQUIRE(NetIf_GetFlags(sock, "lo", &flags, &native) == 0);
        CHILD_REQUIRE((flags & NETIF_FLAG_UP) == 0);
        CHILD_REQUIRE(NetIf_ChangeFlags(sock, "lo", NETIF_FLAG_UP, 0, &native) == 0);
        CHILD_REQUIRE((native & IFF_UP) != 0);
        CHILD_REQUIRE(NetIf_GetFlags(sock, "lo", &flags, NULL) == 0 && (flags & NETIF_FLAG_UP));
        CHILD_REQUIRE(NetIf_AddAddress(sock, "lo", 0x7F000002u, 0xFF000000u, 0x7FFFFFFFu) == 0);
        // The address is read back with a direct ioctl, as the interface calls offer no getter for
        // it.
        struct ifreq req = {};
        snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
        CHILD_REQUIRE(ioctl(sock, SIOCGIFADDR, &req) == 0);
        CHILD_REQUIRE(ntohl(((struct sockaddr_in *)&req.ifr_addr)->sin_addr.s_addr) == 0x7F000002u);
        CHILD_REQUIRE(NetIf_DeleteAddress(sock, "lo") == 0);
        // req still holds the name, because the earlier request only filled in the address part.
        CHILD_REQUIRE(ioctl(sock, SIOCGIFADDR, &req) != 0 && errno == EADDRNOTAVAIL);
        CHILD_REQUIRE(NetIf_ChangeFlags(sock, "lo", 0, NETIF_FLAG_UP, NULL) == 0);
        CHILD_REQUIRE(NetIf_GetFlags(sock, "lo", &flags, NULL) == 0 && !(flags & NETIF_FLAG_UP));
        close(sock);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and a network namespace");
}

}  // namespace
