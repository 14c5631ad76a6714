// The records of a bulletin: one update or component for one or more products, with the
// component files to fetch, verify, unpack and install.
#pragma once

#include "cdsClient.h"

typedef struct CdsProductSpec {
    char *productId;
    CdsVersion *version;
    char *arch;
    uint32 build;
} CdsProductSpec;

typedef struct CdsInstallKey {
    char *macPkgName;
    char *macPkgBundleId;
    char *macPkgVersion;
    char *vmisComponentName;
    char *vmisComponentVersion;
    char *msiProductCode;
    char *msiProductVersion;
    char *rpmPkgName;
    char *rpmPkgVersion;
} CdsInstallKey;

typedef enum CdsPathType {
    CDS_PATH_NONE = 0,
    CDS_PATH_RELATIVE_VENDOR = 1,
    CDS_PATH_RELATIVE_METADATA = 2,
    CDS_PATH_ABSOLUTE = 3,
} CdsPathType;

typedef struct CdsComponent {
    char *id;
    char *payload;
    uint32 packedSize;
    CdsBulletin *bulletin;
    char *contentType;
    char *format;
    CdsPathType pathType;
    char *remotePath;
    char *payloadDir;
    CdsChecksumType checksumType;
    char *checksum;
    Bool adminInstall;
    Bool rebootRequired;
    Bool hostdRestart;
    Bool appRestart;
    CdsProductSpec *product;
    CdsInstallKey *installKey;
    Bool secureDownload;
} CdsComponent;

typedef struct CdsLocation {
    char *metadataDir;
    char *baseURL;
    GList *components;  // CdsComponent *, document order
} CdsLocation;

struct CdsBulletin {
    char *id;
    char *summary;
    char *severity;
    char *category;
    char *description;
    char *websiteURL;
    uint32 componentCount;
    uint32 totalSize;
    GList *products;  // CdsProductSpec *
    CdsLocation *location;
};
