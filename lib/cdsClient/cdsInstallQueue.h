// The installation queue: downloaded bulletins installed one at a time, each component through
// the package installer or its own executable, with the administrator right when asked for.
#pragma once

#include "cdsBulletin.h"

typedef struct CdsProcess CdsProcess;

typedef struct CdsInstallJob {
    CdsClient *client;
    CdsBulletin *bulletin;
    GList *components;  // CdsComponent *, bulletin order
    uint32 index;
    void *userData;
    Bool running;
    Bool rebootRequired;
    Bool hostServicesRestart;
    Bool appRestart;
    CdsProcess *process;  // the watch of the running installer
} CdsInstallJob;

// Completion hook of an installer: CDS_INSTALLER_RUNNING with a percent and exit code -1 for
// progress, any other state at the end.
typedef void (*CdsInstallerHook)(CdsInstallJob *job, CdsInstallerState state, int percent,
                                 int exitCode);
typedef CdsInstallerState (*CdsStateFromExitFunc)(int exitCode);

CdsInstallJob *CdsInstallJob_New(CdsClient *client, CdsBulletin *bulletin, void *userData);
void CdsInstallJob_Free(CdsInstallJob *job);
CdsResult CdsInstallQueue_Add(CdsClient *client, CdsInstallJob *job);
// Starts the first job unless it is running.
void CdsInstallQueue_Run(CdsClient *client);
void CdsInstallQueue_FailJob(CdsClient *client, CdsInstallJob *job, CdsBulletin *bulletin,
                             CdsResult result, CdsInstallerState state, int exitCode);
void CdsInstallJobOnInstaller(CdsInstallJob *job, CdsInstallerState state, int percent,
                              int exitCode);

CdsResult CdsInstaller_Start(CdsInstallJob *job, const char *payloadFile, const char *contentType,
                             Bool admin, Bool releaseRightAtEnd, CdsInstallerHook hook);
// program is an absolute path, run without a path search.
CdsResult CdsProcess_Start(CdsClient *client, const char *program, const char *const *argv,
                           Bool admin, Bool releaseRightAtEnd, CdsStateFromExitFunc stateFromExit,
                           CdsInstallerHook hook, CdsInstallJob *hookData);
void CdsProcessOnOutput(void *watcher);
// Ends every installer watch of the client without reporting: each installer is ended and
// reaped, its timer or descriptor unregistered. For the client's end.
void CdsClientEndWatches(CdsClient *client);
CdsInstallerState CdsInstallerStateFromExitCode(int exitCode);

CdsResult CdsClientAcquireAdminRight(CdsClient *client);
void CdsClientReleaseAdminRight(CdsClient *client);
// Removes the bulletin's jobs that wait in the queue behind a running one.
void CdsInstallQueue_DropWaiting(CdsClient *client, CdsBulletin *bulletin);
// Marks the installing bulletin (or every one, for NULL) aborted without telling the hook.
CdsResult CdsClientAbortInstalls(CdsClient *client, CdsBulletin *bulletin);

// The reader of an installer's output: lines of at most 255 bytes, each an end ("<tag>: The
// install was successful." and the like), a rising percent ("<tag>:%<fraction>") or nothing.
typedef struct CdsInstallerOutput {
    GString *partial;  // the start of a line not yet ended
    int32 lastPercent;
} CdsInstallerOutput;

typedef enum CdsInstallerEvent {
    CDS_INSTALLER_OUTPUT_NONE,
    CDS_INSTALLER_OUTPUT_PERCENT,  // *percent set
    CDS_INSTALLER_OUTPUT_END,      // *state and *exitCode set
} CdsInstallerEvent;

// Reads bytes up to the first event; *used tells how many were taken.
CdsInstallerEvent CdsInstallerOutput_Feed(CdsInstallerOutput *reader, const char *bytes,
                                          size_t length, size_t *used, CdsInstallerState *state,
                                          int *exitCode, int32 *percent);
// At the end of the output: judges a last line without its line end.
CdsInstallerEvent CdsInstallerOutput_Finish(CdsInstallerOutput *reader, CdsInstallerState *state,
                                            int *exitCode, int32 *percent);
