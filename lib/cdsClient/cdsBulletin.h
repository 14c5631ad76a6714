// Bulletins: one update or component for one or more products, with the component files to
// fetch, verify, unpack and install; their records, the reader of a bulletin file and the
// search over a client's bulletins.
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
    Bool hostServicesRestart;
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
    // Set by the index chain when the index, vendor index and metadata all came over verified
    // https or from a file:// repository: only such bulletins are downloaded and installed.
    Bool trustedSource;
    GList *products;  // CdsProductSpec *
    CdsLocation *location;
};

// The valid bulletins of a bulletin file, in document order, into *bulletins (caller frees
// each with CdsBulletin_Free). A bad bulletin is left out; only an unreadable document, a
// wrong root element or a schema version out of range fails the file.
CdsResult CdsBulletin_ParseFile(CdsLogFunc log, const char *path, const char *locale,
                                GList **bulletins);
// One bulletin element, read under schemaVersion; texts in the language of locale.
CdsResult CdsBulletin_Parse(CdsLogFunc log, xmlNode *node, const CdsVersion *schemaVersion,
                            const char *locale, CdsBulletin **bulletin);
CdsResult CdsProductSpec_Parse(xmlNode *node, CdsProductSpec **spec);

void CdsBulletin_Free(CdsBulletin *bulletin);
// Also frees the component's product and install key.
void CdsComponent_Free(CdsComponent *component);
void CdsProductSpec_Free(CdsProductSpec *spec);
void CdsInstallKey_Free(CdsInstallKey *key);

// A document of the repository read whole from path: no network, no DTD, no entity
// substitution, no inflation. NULL when unreadable or not XML.
xmlDoc *CdsXmlReadFile(const char *path);
// The element's text without surrounding white space, owned by the document; NULL when its
// first child is not a text node.
const char *CdsXmlGetText(xmlNode *node);
// The text of the child chosen for locale (exact name, then its language, then the element's
// "default"), or NULL. Caller frees with g_free.
char *CdsXmlGetLocalizedText(xmlNode *node, const char *locale);
xmlNode *CdsXmlFirstElementChild(xmlNode *node);
// The first child called name, its text read as a version; NULL when absent or unreadable.
CdsVersion *CdsXmlGetVersionChild(xmlNode *node, const char *name);

// References to the client's bulletins for a product (NULL or "" matches any productId,
// version or arch; build 0 any build); version "latest" keeps only the newest bulletin of each
// product and arch. Caller frees *found with g_list_free.
CdsResult CdsClient_FindBulletins(CdsClient *client, const char *productId, const char *version,
                                  uint32 build, const char *arch, GList **found);
