// The desktop side of powering a VM on with the user interface: starting programs detached,
// the power-on event to the main application, and its reload-state notification.
#pragma once

#include "castrelMsg.h"
#include "vm_basic_types.h"

struct AEBuildError;
struct AEDesc;

// The main application and the maker's prefix of its notifications.
#define QUIB_UI_BUNDLE_IDENTIFIER "com.ombrix.halvar"
#define QUIB_UI_RELOAD_STATE_NOTIFICATION "com.ombrix.quib.ui-reloadstate"
// The power-on event: class, id and the keyword of its configuration path.
#define QUIB_UI_EVENT_CLASS "qbUn"
#define QUIB_UI_EVENT_POWER_ON "PwOn"
#define QUIB_UI_KEYWORD_CONFIG "conf"

// Starts program (argv NULL-terminated, argv[0] the program) as a grandchild, no child of the
// caller; with wait the middle process waits for it, with quiet its output goes to
// /dev/null. The program runs without LD_LIBRARY_PATH. FALSE when a fork failed or the
// middle process ended with a non-zero status.
Bool CastrelUIHelperSpawnProcess(const char *program, const char *const *argv, Bool wait,
                                 Bool quiet);

// Launches the main application and sends it the power-on event for configPath.
Bool QuibUIHelper_PowerOnWithGUI(const char *configPath);
// Logs a failed event (buildError may be NULL) and disposes of event.
void CastrelUIHelperReportAppleEventError(const AEBuildError *buildError, AEDesc *event);

// Tells the main application to reload the state of the VM of ruxFileName.
void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName);

// Splits text in place into arguments pointing into it: runs of white space separate them,
// double quotes group. *outArgv is a new vector the caller frees (not its strings). 0 and no
// vector for an empty text or a double quote without partner.
int CastrelUIHelperSplitCommandLine(char *text, int *outCount, char ***outArgv);

// The guest-OS proxy back-end does not exist here: connecting with that host type fails.
QuibError CastrelGuestOSProxyInit(void);
