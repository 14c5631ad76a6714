// Install-state detection: whether a component's package is installed and how its version
// compares, from the package database (10.6 and later, through a cache of installed
// identifiers) or from the package's receipt folder.
#pragma once

#include "cdsBulletin.h"

typedef struct CdsPkgVersion {
    CdsVersion version;
    uint32 build;
} CdsPkgVersion;

struct CdsPkgCache {
    int32 stamp;        // modification time of the install history when built
    GHashTable *table;  // identifier -> CdsPkgVersion *, or NULL when not asked yet
};

// CDS_SUCCESS with *cache NULL before 10.6.
CdsResult CdsPkgCache_New(CdsClient *client, CdsPkgCache **cache);
void CdsPkgCache_Free(CdsClient *client, CdsPkgCache *cache);
CdsInstallState CdsInstallKey_GetInstallState(CdsClient *client, const CdsInstallKey *key,
                                              const CdsVersion *wanted, uint32 wantedBuild);

// Runs argv[0] (an absolute path) with argv, no shell, and gives its standard output as a new
// string; NULL only when it could not be started.
char *CdsUtil_CallProgram(const char *const *argv);

// Readers of pkgutil's output: the identifiers of a "--pkgs=" listing, one a line, go into the
// cache; the "version: " line of a "--pkg-info" answer gives the version and build.
void CdsPkgCache_AddListing(CdsClient *client, CdsPkgCache *cache, const char *output);
Bool CdsPkgUtil_ParseVersion(const char *output, CdsPkgVersion *found);
