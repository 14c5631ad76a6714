// The ustar reader: extracts a POSIX ustar archive into a folder one 512-byte record per
// readable call of the client's addFd hook. Names never leave the folder: absolute names,
// ".." components and paths through a link are refused, for hard-link sources too; modes
// keep only their permission bits.
#pragma once

#include "cdsClient.h"

typedef struct CdsTar CdsTar;

// Tar hook kinds.
#define CDS_TAR_STARTED 0   // percent -1
#define CDS_TAR_PROGRESS 1  // return 0 when the hook freed the job
#define CDS_TAR_FINISHED 2
#define CDS_TAR_FAILED 3  // percent 0

typedef int (*CdsTarHook)(CdsTar *job, int kind, int percent, void *data);

// NULL when the archive cannot be opened or its descriptor not registered (the hook is not
// called then).
CdsTar *CdsTar_Start(CdsClient *client, const char *archivePath, const char *destDir,
                     CdsTarHook hook, void *data);
void CdsTar_Free(CdsTar *job);
// Handles the next record; the descriptor hook of a job.
void CdsTarOnReadable(void *job);
