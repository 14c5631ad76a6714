// Host utility commands.
#include "vmhsInt.h"

// The utility tables are registered by the utility commands; none exist yet.
DudoRet VMHSCb_RegisterCallbacks(VMHSState *state)
{
    (void)state;
    return DUDO_S_OK;
}
