// The host settings file and the settings tree.
#include "dudovmcfgInt.h"

// The settings reader and writer are not built yet: reading sets nothing, and a write request
// is refused.
DudoRet DudoVmCfgReadSettings(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgWriteSettings(DudoCtxH, DudoVmCfgDictOps *, Bool *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}
