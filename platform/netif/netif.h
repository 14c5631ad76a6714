// IPv4 interface requests on a datagram socket: an interface's address with its mask and
// broadcast address, and its up and multicast flags. Every call answers 0 or an errno value;
// interface names longer than 15 characters are cut in the requests.
#pragma once

#include <stdint.h>

#define NETIF_FLAG_UP 0x1u
#define NETIF_FLAG_MULTICAST 0x2u

// An IPv4 datagram socket for the requests (close it with close()), or -errno.
int NetIf_OpenSocket(void);
// Removes the interface's IPv4 addresses.
int NetIf_DeleteAddress(int sock, const char *name);
// Sets the interface's address, mask and broadcast address (host byte order).
int NetIf_AddAddress(int sock, const char *name, uint32_t address, uint32_t mask,
                     uint32_t broadcast);
// The interface's flags as NETIF_FLAG_* bits; *native receives the system's own flag word.
int NetIf_GetFlags(int sock, const char *name, uint32_t *flags, uint32_t *native);
// Sets or clears the given NETIF_FLAG_* bits and keeps the others; *native receives the
// system's flag word written.
int NetIf_ChangeFlags(int sock, const char *name, uint32_t set, uint32_t clear, uint32_t *native);
