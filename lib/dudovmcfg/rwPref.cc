// The user's preferences file and its preference tree.
#include "dudovmcfgInt.h"

// The preference readers and writers are not built yet: reading sets nothing, and a write
// request is refused so that no file is written from a tree that nothing has put into it.
DudoRet DudoVmCfgReadPrefs(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgWritePrefs(DudoCtxH, DudoVmCfgDictOps *, Bool *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}
