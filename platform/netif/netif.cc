/*
 * Reads and changes an interface's IPv4 address and flags through ioctl requests on a socket the
 * caller supplies. Each request starts from a zeroed ifreq carrying the name, and flags are
 * translated between the NETIF_FLAG_* bits and the system's own.
 */
#include "netif.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void NameRequest(struct ifreq *req, const char *name)
{
    memset(req, 0, sizeof *req);
    snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
}

// Takes value in host order and converts it, since the kernel expects network order in sin_addr.
int SetAddressField(int sock, const char *name, unsigned long request, uint32_t value)
{
    struct ifreq req;
    NameRequest(&req, name);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(value);
    memcpy(&req.ifr_addr, &sin, sizeof sin);
    return ioctl(sock, request, &req) == 0 ? 0 : errno;
}

uint32_t ToNetIf(short native)
{
    return ((native & IFF_UP) ? NETIF_FLAG_UP : 0) |
           ((native & IFF_MULTICAST) ? NETIF_FLAG_MULTICAST : 0);
}

// The bit values differ between the two sets (NETIF_FLAG_MULTICAST is 0x2, IFF_MULTICAST 0x1000),
// so flags must pass through here before a request.
short ToNative(uint32_t flags)
{
    return (short)(((flags & NETIF_FLAG_UP) ? IFF_UP : 0) |
                   ((flags & NETIF_FLAG_MULTICAST) ? IFF_MULTICAST : 0));
}

}  // namespace

int NetIf_OpenSocket(void)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return sock >= 0 ? sock : -errno;
}

int NetIf_DeleteAddress(int sock, const char *name)
{
    // Setting the address 0.0.0.0 removes every IPv4 address of the interface.
    return SetAddressField(sock, name, SIOCSIFADDR, 0);
}

int NetIf_AddAddress(int sock, const char *name, uint32_t address, uint32_t mask,
                     uint32_t broadcast)
{
    // The address goes first: Linux gives a new address a default mask, which the next request
    // replaces. A failure stops the sequence but leaves the earlier steps in force.
    int error = SetAddressField(sock, name, SIOCSIFADDR, address);
    if (error == 0) {
        error = SetAddressField(sock, name, SIOCSIFNETMASK, mask);
    }
    if (error == 0) {
        error = SetAddressField(sock, name, SIOCSIFBRDADDR, broadcast);
    }
    return error;
}

int NetIf_GetFlags(int sock, const char *name, uint32_t *flags, uint32_t *native)
{
    struct ifreq req;
    NameRequest(&req, name);
    if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) {
        return errno;
    }
    *flags = ToNetIf(req.ifr_flags);
    if (native != NULL) {
        *native = (uint16_t)req.ifr_flags;
    }
    return 0;
}

int NetIf_ChangeFlags(int sock, const char *name, uint32_t set, uint32_t clear, uint32_t *native)
{
    struct ifreq req;
    NameRequest(&req, name);
    if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) {
        return errno;
    }
    // Clearing comes last, so a bit given in both set and clear ends up cleared.
    req.ifr_flags = (short)((req.ifr_flags | ToNative(set)) & ~ToNative(clear));
    // Filled in before the write, so it holds the requested word even if the write fails. The
    // uint16_t cast stops a set top bit from spreading into the upper half.
    if (native != NULL) {
        *native = (uint16_t)req.ifr_flags;
    }
    return ioctl(sock, SIOCSIFFLAGS, &req) == 0 ? 0 : errno;
}
