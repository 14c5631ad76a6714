// The fetch chain of a connect: the repository index names the vendors, each of the maker's
// vendor indexes names metadata files per product and version, and each fitting metadata file
// (gzip) holds the bulletins of the client.
#pragma once

#include "cdsChecksum.h"
#include "cdsClient.h"

typedef struct CdsVendor {
    CdsClient *client;
    char *name;
    char *code;
    char *patchUrl;
    char *indexfile;
    Bool authenticated;  // the repository index and this vendor index came over a verified channel
    char *indexPath;     // the vendor index download while its step runs
    FILE *indexFile;
} CdsVendor;

typedef struct CdsMetadata {
    CdsVendor *vendor;
    char *productId;
    CdsVersion version;
    char *locale;
    char *url;
    char *urlDir;
    char *compressedPath;
    char *decompressedPath;
    CdsGunzip *job;
    Bool authenticated;
    FILE *compressedFile;  // while its transfer runs
} CdsMetadata;

// The vendor records of a repository index file, in document order; records missing a
// required field are left out. NULL for an unreadable document. Free with CdsVendor_Free.
GList *CdsIndex_ReadVendors(CdsClient *client, const char *path);
// The metadata records of a vendor index file, the same way. Free with CdsMetadata_Free.
GList *CdsIndex_ReadMetadata(CdsVendor *vendor, const char *path);
// Also closes and removes the step's files and frees its decompression job.
void CdsVendor_Free(CdsVendor *vendor);
void CdsMetadata_Free(CdsMetadata *metadata);

// The URL of a vendor's index (what = indexfile) or of one of its files relative to its patch
// URL; what NULL gives the vendor's base URL.
char *CdsIndex_VendorUrl(const CdsClient *client, const CdsVendor *vendor, const char *what);

// Starts the chain: the repository index step. CDS_SUCCESS means the connected hook will run
// once, after the last step.
CdsResult CdsClientStartConnect(CdsClient *client);
// Ends one step with its result; the last one decides the state and calls the connected hook.
void CdsClientStepDone(CdsClient *client, CdsResult result);
// Drops a connect under way without calling its hook (the client is going away): its records
// and files.
void CdsClientDropConnect(CdsClient *client);
