// Bulletin files: the XML documents that announce components for products, the records read
// from them, and the search over a client's bulletins.
#pragma once

#include <libxml/tree.h>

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

// The accepted schema versions of a bulletin file.
#define CDS_BULLETIN_SCHEMA_MIN "3.1.0"
#define CDS_BULLETIN_SCHEMA_MAX "3.2.0"

// Reads a bulletin file into *bulletins (CdsBulletin *, the caller's): the valid bulletins in
// document order. A bad bulletin is left out; only an unreadable document, a wrong root or a
// schema version out of range fail the file.
CdsResult CdsBulletin_ParseFile(CdsLogFunc log, const char *path, const char *locale,
                                GList **bulletins);
CdsResult CdsBulletin_Parse(CdsLogFunc log, xmlNodePtr element, const CdsVersion *schema,
                            const char *locale, CdsBulletin **bulletin);
CdsResult CdsProductSpec_Parse(xmlNodePtr element, CdsProductSpec **spec);

void CdsBulletin_Free(CdsBulletin *bulletin);
void CdsComponent_Free(CdsComponent *component);
void CdsProductSpec_Free(CdsProductSpec *spec);
void CdsInstallKey_Free(CdsInstallKey *key);

// The element's text: its first child when that is a text node, trimmed in place; else NULL.
char *CdsXmlGetText(xmlNodePtr element);
// The text of the child that fits the locale (a new string), or NULL.
char *CdsXmlGetLocalizedText(xmlNodePtr element, const char *locale);
xmlNodePtr CdsXmlFirstElementChild(xmlNodePtr node);
// The named child's text as a version (CdsVersion_Free), or NULL.
CdsVersion *CdsXmlGetVersionChild(xmlNodePtr element, const char *name);

// References to the client's bulletins for the product, version ("latest": the newest
// only), build (0: any) and arch; empty or NULL strings match anything. The caller frees
// the list, never the bulletins.
CdsResult CdsClient_FindBulletins(CdsClient *client, const char *productId, const char *version,
                                  uint32 build, const char *arch, GList **bulletins);
