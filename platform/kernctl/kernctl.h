// Kernel controls: the request channel of a kernel extension, a socket of the system family
// connected to a control found by name, whose options carry requests and answers.
//
// Linux has no kernel extensions, so no control can be opened here and callers take their
// plain paths. A provider (an in-process stand-in of a kernel extension, for tests) may be
// installed to answer instead.
#pragma once

#include <sys/socket.h>

#include "vm_basic_types.h"

#define AF_SYSTEM 32
#define SYSPROTO_CONTROL 2
#define AF_SYS_CONTROL 2
#define MAX_KCTL_NAME 96

struct ctl_info {
    uint32 ctl_id;
    char ctl_name[MAX_KCTL_NAME];
};

struct sockaddr_ctl {
    uint8 sc_len;
    uint8 sc_family;
    uint16 ss_sysaddr;
    uint32 sc_id;
    uint32 sc_unit;
    uint32 sc_reserved[5];
};

typedef struct KernCtlProvider {
    // socket(AF_SYSTEM, SOCK_STREAM, SYSPROTO_CONTROL)
    int (*socket)(void);
    // ioctl(CTLIOCGINFO): fills ctl_id for info->ctl_name.
    int (*getInfo)(int fd, struct ctl_info *info);
    int (*connect)(int fd, const struct sockaddr_ctl *addr, socklen_t addrLen);
    // getsockopt(SYSPROTO_CONTROL, request): buf carries the request in and the answer out.
    int (*getOpt)(int fd, int request, void *buf, socklen_t *len);
    int (*close)(int fd);
} KernCtlProvider;

// Each call keeps the system call's contract: -1 with errno on failure. Without a provider,
// KernCtl_Socket fails with EAFNOSUPPORT and the others with EBADF.
int KernCtl_Socket(void);
int KernCtl_GetInfo(int fd, struct ctl_info *info);
int KernCtl_Connect(int fd, const struct sockaddr_ctl *addr, socklen_t addrLen);
int KernCtl_GetOpt(int fd, int request, void *buf, socklen_t *len);
int KernCtl_Close(int fd);

// NULL removes the provider. The provider is kept, not copied.
void KernCtl_SetProvider(const KernCtlProvider *provider);
