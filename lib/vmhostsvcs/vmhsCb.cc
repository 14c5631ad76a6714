// Host utility commands.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "str.h"
#include "vmhsInt.h"

// The utility tables are registered by the utility commands; none exist yet.
DudoRet VMHSCb_RegisterCallbacks(VMHSState *state)
{
    (void)state;
    return DUDO_S_OK;
}

// The result and message of a failed configuration-file lock: held elsewhere, a path too
// long, or another system error with its text.
void VMHSLockErrorMessage(int err, const char *lockedPath, const char *cfgPath, char **text,
                          DudoRet *code)
{
    (void)lockedPath;
    *text = NULL;
    if (err == 0) {
        *code = DUDO_E_VM_IN_USE;
    } else if (err == ENAMETOOLONG) {
        *code = DUDO_E_PATH_TOO_LONG;
    } else {
        *code = DUDO_E_MESSAGE;
        *text = Str_Asprintf(NULL, "Cannot open the virtual machine \"%s\": %s", cfgPath,
                             strerror(err));
    }
}
