// IDudoPoll over Poll_Callback: descriptor registrations in one set of poll classes.
#include "onPoll.h"

#include <stdlib.h>

#include "vm_assert.h"

// iface must stay the first member, because PollOf turns the interface pointer back into this
// struct with a plain cast.
struct DudoPollOnPoll {
    IDudoPoll iface;
    PollClassSet classSet;
    int32 refCount;  // atomic: connections on several loop threads hold the poll
};

static DudoPollOnPoll *PollOf(IDudoPoll *poll)
{
    return (DudoPollOnPoll *)poll;
}

// Registrations stay until removed and wait for the kind's directions.
static int DudoPollFlags(int32 kind)
{
    // Register and Unregister both build their flags here, so a removal with the same kind
    // presents the same flags as the registration. Read and write together give one registration
    // with both bits.
    int flags = POLL_FLAG_PERIODIC;
    if (kind & DUDO_POLL_READ) {
        flags |= POLL_FLAG_READ;
    }
    if (kind & DUDO_POLL_WRITE) {
        flags |= POLL_FLAG_WRITE;
    }
    return flags;
}

static int32 DudoPollAddRef(IDudoPoll *poll)
{
    return __atomic_add_fetch(&PollOf(poll)->refCount, 1, __ATOMIC_ACQ_REL);
}

static int32 DudoPollRelease(IDudoPoll *poll)
{
    DudoPollOnPoll *p = PollOf(poll);
    // The decision to free uses the returned count, since another thread may free the object once
    // this one has given up its reference. Acquire-release order makes the other holders' earlier
    // writes visible before the free.
    int32 count = __atomic_sub_fetch(&p->refCount, 1, __ATOMIC_ACQ_REL);
    if (count == 0) {
        free(p);
    }
    return count;
}

static DudoRet DudoPollRegister(IDudoPoll *poll, int32 kind, DudoPollFn fn, void *clientData,
                                int fd)
{
    OmbrixStatus status = Poll_Callback(PollOf(poll)->classSet, DudoPollFlags(kind), fn, clientData,
                                        POLL_DEVICE, fd, NULL);
    switch (status) {
        case OMBRIX_STATUS_SUCCESS:
            return DUDO_S_OK;
        case OMBRIX_STATUS_ERROR:
        case OMBRIX_STATUS_INSUFFICIENT_RESOURCES:
            return DUDO_E_FAIL;
        case OMBRIX_STATUS_NOMEM:
            return DUDO_E_NO_MEMORY;
        case OMBRIX_STATUS_INVALID_ARGS:
            return DUDO_E_INVALID_ARG;
        default:
            // A status outside the list counts as a broken assumption and stops the process
            // instead of being passed on as an error.
            NOT_REACHED();
    }
}

// The registry's answer: 1 when a registration was removed, 0 when none matched.
static DudoRet DudoPollUnregister(IDudoPoll *poll, int32 kind, DudoPollFn fn, void *clientData)
{
    return Poll_CallbackRemove(PollOf(poll)->classSet, DudoPollFlags(kind), fn, clientData,
                               POLL_DEVICE);
}

IDudoPoll *DudoPoll_Alloc(PollClassSet classSet)
{
    DudoPollOnPoll *p = (DudoPollOnPoll *)calloc(1, sizeof *p);
    if (p == NULL) {
        return NULL;
    }
    p->iface = {DudoPollAddRef, DudoPollRelease, DudoPollRegister, DudoPollUnregister, NULL, NULL};
    p->classSet = classSet;
    p->refCount = 1;
    return &p->iface;
}
