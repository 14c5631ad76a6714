/*
 * Forwards each kernel-control call to the installed provider's function table and, when none is
 * installed, fails it the way a system call would, with -1 and errno set.
 */
#include "kernctl.h"

#include <errno.h>

#include <atomic>

static std::atomic<const KernCtlProvider *> kernCtlProvider{nullptr};

void KernCtl_SetProvider(const KernCtlProvider *provider)
{
    kernCtlProvider = provider;
}

static int KernCtlNoControl(int error)
{
    errno = error;
    return -1;
}

int KernCtl_Socket(void)
{
    // The pointer is loaded once into a local: if the provider is removed between the test and the
    // call, the call still goes through the pointer that was tested.
    const KernCtlProvider *p = kernCtlProvider;
    return p != nullptr ? p->socket() : KernCtlNoControl(EAFNOSUPPORT);
}

int KernCtl_GetInfo(int fd, struct ctl_info *info)
{
    const KernCtlProvider *p = kernCtlProvider;
    return p != nullptr ? p->getInfo(fd, info) : KernCtlNoControl(EBADF);
}

int KernCtl_Connect(int fd, const struct sockaddr_ctl *addr, socklen_t addrLen)
{
    const KernCtlProvider *p = kernCtlProvider;
    return p != nullptr ? p->connect(fd, addr, addrLen) : KernCtlNoControl(EBADF);
}

int KernCtl_GetOpt(int fd, int request, void *buf, socklen_t *len)
{
    const KernCtlProvider *p = kernCtlProvider;
    return p != nullptr ? p->getOpt(fd, request, buf, len) : KernCtlNoControl(EBADF);
}

int KernCtl_Close(int fd)
{
    const KernCtlProvider *p = kernCtlProvider;
    return p != nullptr ? p->close(fd) : KernCtlNoControl(EBADF);
}
