// Guest reconfiguration by a helper VM, and the runner of the archive extractor.
#pragma once

#include <sys/types.h>

#include <string>

#include "foreignVmImport.h"
#include "importProgress.h"

#define RECONFIG_HELPER_CONFIG "importer.rux"
#define RECONFIG_HELPER_LOG "ombrix.log"

bool Reconfig_IsNeeded(ForeignConfigFile *reader);
// Copies every entry of source into target, replacing files of the same name.
void ReconfigMergeFolder(const std::string &source, const std::string &target);
void Reconfig_SetupHelper(const ImportSupportInfo *supportInfo, const std::string &destination,
                          ForeignConfigFile *reader);
// Runs the helper VM until its process ends; a stop answer ends and reaps it, then throws 3.
void Reconfig_RunHelper(const ImportSupportInfo *supportInfo, ImportProgressCallback callback,
                        void *context);
// 0 success, 17 the helper reported 401, 18 failure or no result; may replace *guestOS.
int32 Reconfig_ReadHelperLog(const std::string &pathHelperVm, int32 *guestOS);
// The same over an open log.
int32 ReconfigReadHelperLogFd(int fd, int32 *guestOS);

// What the helper runner does between two polls of a running helper; NULL restores the
// five-second sleep. For tests, which wait on the helper instead of the clock.
typedef void (*ReconfigPollWait)(pid_t helper);
void Reconfig_SetPollWait(ReconfigPollWait wait);

// Reads the extractor's standard output from fd until it is done with it.
typedef void (*UnarchiverLineReader)(int fd, pid_t child, void *data);
// Runs the extractor of the import under way with argv (argv[0] "unrar", NULL-terminated),
// hands its output to reader and returns when the extractor has ended.
void RunUnarchiver(char *const *argv, UnarchiverLineReader reader, void *data);

typedef bool (*UnarchiverPercentFunc)(int32 percent, void *context);
// The extraction's relay record; UnarchiverProgressReader writes only cancelled.
struct UnarchiverExtractRelay {
    UnarchiverPercentFunc progress;
    void *progressData;
    bool cancelled;
};
struct UnarchiverProgressData {
    UnarchiverPercentFunc progress;
    UnarchiverExtractRelay *context;
};
// The line reader of extractions; data is an UnarchiverProgressData or NULL.
void UnarchiverProgressReader(int fd, pid_t child, void *data);
