// Managed-VM templates: their command table and the load of their tree.
#include <unistd.h>

#include "vmhsInt.h"

// The template commands come with the template tree; a template has none yet.
DudoRet VMHSKORUCb_RegisterCallbacks(VMHSEntry *mvmt)
{
    (void)mvmt;
    return DUDO_S_OK;
}

// The template's tree is not loaded yet; only the file must exist.
DudoRet VMHSMVMTLoadConfig(VMHSEntry *mvmt, const char *path, char **message)
{
    (void)path;
    *message = NULL;
    return access(mvmt->path, F_OK) == 0 ? DUDO_S_OK : DUDO_E_FILE_NOT_FOUND;
}
