// The desktop side of powering a VM on with the user interface.
#pragma once

#include "vm_basic_types.h"

// Starts program (argv NULL-terminated, argv[0] the program) detached through a double fork;
// with wait the middle process waits for it, with quiet its output goes to /dev/null. The
// program runs without LD_LIBRARY_PATH. FALSE when a fork failed or the middle process did
// not end well.
Bool CastrelUIHelperSpawnProcess(const char *program, const char *const *argv, Bool wait,
                                 Bool quiet);

// Asks the user interface to open and power on the VM of configPath. The desktop messaging
// it needs does not exist on this platform: it only checks its argument.
Bool QuibUIHelper_PowerOnWithGUI(const char *configPath);

// Tells the user interface to reload the state of the VM of ruxFileName. Its channel is not
// built on this platform: the request is logged.
void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName);
