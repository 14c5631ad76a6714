// The registry of disk plug-ins. No plug-in is registered on this host: paths are never
// claimed and unloading has nothing to shut down.
#include <string.h>

#include "diskLibInt.h"
#include "syncMutex.h"
#include "utilMem.h"

static SyncMutex pluginLock;

Bool PluginInt_Init(void)
{
    return SyncMutex_Init(&pluginLock, NULL);
}

void PluginInt_UnloadAll(void)
{
    SyncMutex_Destroy(&pluginLock);
}

char *DiskLib_ListTransportModes(void)
{
    SyncMutex_Lock(&pluginLock);
    char *modes = Util_SafeStrdup("file:nbdssl:nbd");
    SyncMutex_Unlock(&pluginLock);
    return modes;
}
