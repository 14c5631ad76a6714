// Jobs that work through a file one piece per readable call of the client's addFd hook: the
// digest of a payload checked against its expected text, and the inflation of a gzip file.
#pragma once

#include "cdsClient.h"

typedef struct CdsChecksum CdsChecksum;
typedef struct CdsGunzip CdsGunzip;

// Checksum hook kinds.
#define CDS_CHECKSUM_STARTED 0   // percent -1
#define CDS_CHECKSUM_PERCENT 1   // return non-zero to take the percent
#define CDS_CHECKSUM_MATCH 2     // percent 100
#define CDS_CHECKSUM_MISMATCH 3  // or a read error; percent 0

// Decompression hook kinds.
#define CDS_GUNZIP_STARTED 0  // percent -1
#define CDS_GUNZIP_DONE 2     // percent 100
#define CDS_GUNZIP_FAILED 3   // percent 0

typedef int (*CdsChecksumHook)(CdsChecksum *job, int kind, int percent, void *data);
typedef void (*CdsGunzipHook)(CdsGunzip *job, int kind, int percent, void *data);

// NULL when the job cannot start (no hook is called then).
CdsChecksum *CdsChecksum_Start(CdsClient *client, const char *path, const char *expected,
                               CdsChecksumType type, CdsChecksumHook hook, void *data);
void CdsChecksum_Free(CdsChecksum *job);

// Inflates path into output, which the job owns from then on (closed even when the start
// fails). Output beyond the metadata bound fails the job.
CdsGunzip *CdsGunzip_Start(CdsClient *client, const char *path, FILE *output, CdsGunzipHook hook,
                           void *data);
void CdsGunzip_Free(CdsGunzip *job);
