// File utility commands.
#include "vmhsInt.h"

// The file utility table is registered by the file commands; none exist yet.
DudoRet VMHSUtilFileRegisterCallbacks(VMHSState *state)
{
    (void)state;
    return DUDO_S_OK;
}
