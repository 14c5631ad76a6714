// Counts the XML-store references the handle table takes and drops, until the store exists.
#include "castrelFile.h"

// The store only borrows name, so the string must outlive it.
struct CastrelFile {
    int32 refs;
    const char *name;
};

int32 CastrelFile_AddRef(CastrelFile *store)
{
    return ++store->refs;
}

// Does not free the store at zero, so the count can still be read with CastrelFileStandIn_Refs
// afterwards.
int32 CastrelFile_Release(CastrelFile *store)
{
    return --store->refs;
}

const char *CastrelFile_GetFileName(CastrelFile *store)
{
    return store->name;
}

QuibError CastrelFile_Lock(CastrelFile *, Bool)
{
    return QUIB_E_NOT_SUPPORTED;
}

QuibError CastrelFile_Unlock(CastrelFile *, Bool)
{
    return QUIB_E_NOT_SUPPORTED;
}

Bool CastrelFile_IsLocked(CastrelFile *, Bool)
{
    return FALSE;
}

QuibError CastrelFile_MakePersistent(CastrelFile *, const char *)
{
    return QUIB_E_NOT_SUPPORTED;
}

QuibError CastrelFile_Save(CastrelFile *)
{
    return QUIB_E_NOT_SUPPORTED;
}

CastrelFile *CastrelFileStandIn_New(const char *name)
{
    // Starts without a reference, so the count is exactly what callers have taken minus what they
    // have dropped.
    return new CastrelFile{0, name};
}

int32 CastrelFileStandIn_Refs(const CastrelFile *store)
{
    return store->refs;
}
