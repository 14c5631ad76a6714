// The slot for the connection layer's table. Connection records hold process pointers, so
// one table serves every database of the process.
#include <atomic>

#include "dudoCnxOps.h"

namespace {

std::atomic<const DudoCnxOps *> registeredOps{nullptr};

}  // namespace

void DudoDbSetCnxOps(const DudoCnxOps *ops)
{
    registeredOps.store(ops, std::memory_order_release);
}

const DudoCnxOps *DudoDbCnxOps(void)
{
    return registeredOps.load(std::memory_order_acquire);
}

DudoRet DudoDbMountConnection(DudoDbH db, const char *path, char *buf)
{
    const DudoCnxOps *ops = DudoDbCnxOps();
    if (ops == NULL) {
        buf[0] = '\0';
        return DUDO_S_FALSE;
    }
    return ops->getMountConnection(db, path, buf);
}

void DudoDbNoteNewSchema(DudoDbH db, const char *path)
{
    const DudoCnxOps *ops = DudoDbCnxOps();
    if (ops != NULL) {
        ops->noteNewSchema(db, path);
    }
}
