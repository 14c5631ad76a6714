// The repository index, vendor index and metadata steps of a connect, and the step accounting
// that decides the connection state.
#include "cdsIndex.h"

#include <string.h>
#include <unistd.h>

#include "cdsBulletin.h"
#include "cdsClientInt.h"
#include "cdsHttp.h"

namespace {

const char kMakerCode[] = "OBX";

// Every element called name below node, depth first, not looking inside one; node itself
// when it is so called.
void CollectRecords(xmlNode *node, const char *name, GList **records)
{
    if (strcmp((const char *)node->name, name) == 0) {
        *records = g_list_append(*records, node);
        return;
    }
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            CollectRecords(child, name, records);
        }
    }
}

GList *RecordsOf(xmlDoc *doc, const char *name)
{
    GList *records = NULL;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root != NULL) {
        CollectRecords(root, name, &records);
    }
    return records;
}

void SetField(char **field, const char *value)
{
    g_free(*field);
    *field = g_strdup(value);
}

CdsVendor *ReadVendor(CdsClient *client, xmlNode *record)
{
    CdsVendor *vendor = g_new0(CdsVendor, 1);
    vendor->client = client;
    struct {
        const char *name;
        char **field;
    } const fields[] = {{"name", &vendor->name},
                        {"code", &vendor->code},
                        {"patchUrl", &vendor->patchUrl},
                        {"indexfile", &vendor->indexfile}};
    for (xmlNode *child = record->children; child != NULL; child = child->next) {
        for (const auto &f : fields) {
            if (child->type == XML_ELEMENT_NODE && strcmp((const char *)child->name, f.name) == 0) {
                // A later occurrence replaces an earlier one, also with no value.
                SetField(f.field, CdsXmlGetText(child));
            }
        }
    }
    for (const auto &f : fields) {
        if (*f.field == NULL) {
            CdsVendor_Free(vendor);
            return NULL;
        }
    }
    return vendor;
}

CdsMetadata *ReadMetadata(CdsVendor *vendor, xmlNode *record)
{
    char *productId = NULL, *versionText = NULL, *locale = NULL, *url = NULL;
    struct {
        const char *name;
        char **field;
    } const fields[] = {
        {"productId", &productId}, {"version", &versionText}, {"locale", &locale}, {"url", &url}};
    for (xmlNode *child = record->children; child != NULL; child = child->next) {
        for (const auto &f : fields) {
            const char *value = NULL;
            if (child->type == XML_ELEMENT_NODE && strcmp((const char *)child->name, f.name) == 0 &&
                (value = CdsXmlGetText(child)) != NULL) {
                // An occurrence without a value is passed over.
                SetField(f.field, value);
            }
        }
    }
    CdsVersion *version = versionText != NULL ? CdsVersion_Parse(versionText, NULL) : NULL;
    g_free(versionText);
    if (productId == NULL || version == NULL || url == NULL) {
        g_free(productId);
        g_free(locale);
        g_free(url);
        CdsVersion_Free(version);
        return NULL;
    }
    CdsMetadata *metadata = g_new0(CdsMetadata, 1);
    metadata->vendor = vendor;
    metadata->productId = productId;
    metadata->version = *version;
    metadata->locale = locale;
    metadata->url = url;
    metadata->urlDir = g_path_get_dirname(url);
    CdsVersion_Free(version);
    return metadata;
}

void RemoveFile(char **path)
{
    if (*path != NULL) {
        unlink(*path);
        g_free(*path);
        *path = NULL;
    }
}

void CloseFile(FILE **file)
{
    if (*file != NULL) {
        fclose(*file);
        *file = NULL;
    }
}

void FreeVendor(gpointer vendor)
{
    CdsVendor_Free((CdsVendor *)vendor);
}

void FreeMetadata(gpointer metadata)
{
    CdsMetadata_Free((CdsMetadata *)metadata);
}

bool IsAbsolute(const char *patchUrl)
{
    return g_ascii_strncasecmp(patchUrl, "http", 4) == 0;
}

bool IsMakersVendor(const CdsVendor *vendor)
{
    return g_ascii_strncasecmp(vendor->code, kMakerCode, strlen(kMakerCode)) == 0;
}

// productId, without regard to case, begins the client's product id.
bool FitsProduct(const CdsMetadata *metadata, const char *product)
{
    size_t length = strlen(metadata->productId);
    return length <= strlen(product) &&
           g_ascii_strncasecmp(metadata->productId, product, length) == 0;
}

bool LogsPercent(int kind, int percent)
{
    return kind == CDS_HTTP_PROGRESS && percent % 10 == 0;
}

}  // namespace

static void CdsClientOnIndexTransfer(CdsHttp *engine, CdsHttpStatus *status, int kind, int percent,
                                     void *data);
static void CdsClientOnVendorIndexTransfer(CdsHttp *engine, CdsHttpStatus *status, int kind,
                                           int percent, void *data);
static void CdsClientOnMetadataTransfer(CdsHttp *engine, CdsHttpStatus *status, int kind,
                                        int percent, void *data);
static void CdsClientOnMetadataUnpacked(CdsGunzip *job, int kind, int percent, void *data);

GList *CdsIndex_ReadVendors(CdsClient *client, const char *path)
{
    xmlDoc *doc = CdsXmlReadFile(path);
    if (doc == NULL) {
        return NULL;
    }
    GList *records = RecordsOf(doc, "vendor"), *vendors = NULL;
    for (GList *l = records; l != NULL; l = l->next) {
        CdsVendor *vendor = ReadVendor(client, (xmlNode *)l->data);
        if (vendor != NULL) {
            vendors = g_list_append(vendors, vendor);
        }
    }
    g_list_free(records);
    xmlFreeDoc(doc);
    return vendors;
}

GList *CdsIndex_ReadMetadata(CdsVendor *vendor, const char *path)
{
    xmlDoc *doc = CdsXmlReadFile(path);
    if (doc == NULL) {
        return NULL;
    }
    GList *records = RecordsOf(doc, "metadata"), *list = NULL;
    for (GList *l = records; l != NULL; l = l->next) {
        CdsMetadata *metadata = ReadMetadata(vendor, (xmlNode *)l->data);
        if (metadata != NULL) {
            list = g_list_append(list, metadata);
        }
    }
    g_list_free(records);
    xmlFreeDoc(doc);
    return list;
}

void CdsVendor_Free(CdsVendor *vendor)
{
    if (vendor == NULL) {
        return;
    }
    CloseFile(&vendor->indexFile);
    RemoveFile(&vendor->indexPath);
    g_free(vendor->name);
    g_free(vendor->code);
    g_free(vendor->patchUrl);
    g_free(vendor->indexfile);
    g_free(vendor);
}

void CdsMetadata_Free(CdsMetadata *metadata)
{
    if (metadata == NULL) {
        return;
    }
    CdsGunzip_Free(metadata->job);
    CloseFile(&metadata->compressedFile);
    RemoveFile(&metadata->compressedPath);
    RemoveFile(&metadata->decompressedPath);
    g_free(metadata->productId);
    g_free(metadata->locale);
    g_free(metadata->url);
    g_free(metadata->urlDir);
    g_free(metadata);
}

char *CdsIndex_VendorUrl(const CdsClient *client, const CdsVendor *vendor, const char *what)
{
    if (IsAbsolute(vendor->patchUrl)) {
        return g_build_path("/", vendor->patchUrl, what, NULL);
    }
    return g_build_path("/", client->repositoryURL, vendor->patchUrl, what, NULL);
}

void CdsClientStepDone(CdsClient *client, CdsResult result)
{
    client->pendingSteps--;
    if (result != CDS_SUCCESS && client->state == CDS_CLIENT_NOT_CONNECTED_ERROR) {
        client->state = result;
    }
    if (client->pendingSteps > 0) {
        return;
    }
    if (result == CDS_SUCCESS && client->state == CDS_CLIENT_NOT_CONNECTED_ERROR) {
        client->state = CDS_SUCCESS;
    }
    CdsClientLog(client->log, CDS_LOG_INFO, "Change client state to %s",
                 CdsResult_ToString(client->state));
    // Freed before the hook, which may start the next connect or free the client.
    CdsClientDropConnect(client);
    if (client->connected != NULL) {
        client->connected(client, client->state, client->connectData);
    }
}

void CdsClientDropConnect(CdsClient *client)
{
    CloseFile(&client->indexFile);
    RemoveFile(&client->indexPath);
    g_list_free_full(client->metadataList, FreeMetadata);
    client->metadataList = NULL;
    g_list_free_full(client->vendorList, FreeVendor);
    client->vendorList = NULL;
}

// Counts a step and starts its transfer into file; a start that fails is uncounted again and
// leaves *file and *path closed and removed. The hook may run before this returns (file://).
static CdsResult StartStep(CdsClient *client, const char *url, CdsHttpHook hook, void *data,
                           FILE **file, char **path)
{
    client->pendingSteps++;
    CdsResult result = CdsHttp_StartTransfer(client->http, url, hook, data, *file);
    if (result != CDS_SUCCESS) {
        client->pendingSteps--;
        CloseFile(file);
        RemoveFile(path);
    }
    return result;
}

CdsResult CdsClientStartConnect(CdsClient *client)
{
    char *url = g_build_path("/", client->repositoryURL, "/index.xml", NULL);
    CdsClientLog(client->log, CDS_LOG_INFO, "Fetching repository index from %s",
                 CdsRedactedUrl(url).c_str());
    client->indexFile = CdsUtil_OpenTempFile(client->safeTmpDir, &client->indexPath);
    if (client->indexFile == NULL) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Failed to create connect job for index XML: %s",
                     CdsResult_ToString(CDS_FILESYSTEM_ERROR));
        g_free(url);
        return CDS_FILESYSTEM_ERROR;
    }
    client->indexAuthenticated = CdsHttp_IsAuthenticatedUrl(client->http, url);
    CdsResult result = StartStep(client, url, CdsClientOnIndexTransfer, client, &client->indexFile,
                                 &client->indexPath);
    g_free(url);
    return result;
}

static CdsResult FetchVendorIndex(CdsClient *client, CdsVendor *vendor)
{
    char *url = CdsIndex_VendorUrl(client, vendor, vendor->indexfile);
    CdsClientLog(client->log, CDS_LOG_INFO, "Fetching vendor index for %s from %s", vendor->code,
                 CdsRedactedUrl(url).c_str());
    CdsResult result = CDS_FILESYSTEM_ERROR;
    vendor->indexFile = CdsUtil_OpenTempFile(client->safeTmpDir, &vendor->indexPath);
    if (vendor->indexFile == NULL) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Failed to create connect job for vendor XML: %s",
                     CdsResult_ToString(CDS_FILESYSTEM_ERROR));
    } else {
        vendor->authenticated =
            client->indexAuthenticated && CdsHttp_IsAuthenticatedUrl(client->http, url);
        result = StartStep(client, url, CdsClientOnVendorIndexTransfer, vendor, &vendor->indexFile,
                           &vendor->indexPath);
    }
    g_free(url);
    return result;
}

static CdsResult FollowVendors(CdsClient *client, const char *path)
{
    GList *vendors = CdsIndex_ReadVendors(client, path);
    if (vendors == NULL) {
        return CDS_METADATA_XML_ERROR;
    }
    client->vendorList = g_list_concat(client->vendorList, vendors);
    for (GList *l = vendors; l != NULL; l = l->next) {
        CdsVendor *vendor = (CdsVendor *)l->data;
        if (!IsMakersVendor(vendor)) {
            CdsClientLog(client->log, CDS_LOG_DEBUG, "Vendor %s skipped", vendor->code);
            continue;
        }
        CdsResult result = FetchVendorIndex(client, vendor);
        if (result != CDS_SUCCESS) {
            CdsClientLog(client->log, CDS_LOG_ERROR, "Failed to download vendor index %s: %s",
                         vendor->code, CdsResult_ToString(result));
            return result;
        }
    }
    return CDS_SUCCESS;
}

static void CdsClientOnIndexTransfer(CdsHttp *, CdsHttpStatus *status, int kind, int percent,
                                     void *data)
{
    CdsClient *client = (CdsClient *)data;
    if (kind == CDS_HTTP_STARTED) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of index file started");
    } else if (LogsPercent(kind, percent)) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of index file at %d%%", percent);
    }
    if (kind != CDS_HTTP_FINISHED && kind != CDS_HTTP_FAILED) {
        return;
    }
    CdsResult result = status->result;
    if (kind == CDS_HTTP_FINISHED) {
        fflush(client->indexFile);
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of index file %s complete",
                     client->indexPath);
        result = FollowVendors(client, client->indexPath);
    }
    CloseFile(&client->indexFile);
    RemoveFile(&client->indexPath);
    CdsClientStepDone(client, result);
}

static CdsResult FetchMetadata(CdsClient *client, CdsMetadata *metadata)
{
    CdsVendor *vendor = metadata->vendor;
    char *url = CdsIndex_VendorUrl(client, vendor, metadata->url);
    CdsResult result = CDS_FILESYSTEM_ERROR;
    metadata->compressedFile = CdsUtil_OpenTempFile(client->safeTmpDir, &metadata->compressedPath);
    if (metadata->compressedFile == NULL) {
        CdsClientLog(client->log, CDS_LOG_ERROR,
                     "Failed to create temp file for compressed metadata");
    } else {
        CdsClientLog(client->log, CDS_LOG_INFO, "Fetching compressed metadata file from %s",
                     CdsRedactedUrl(url).c_str());
        metadata->authenticated =
            vendor->authenticated && CdsHttp_IsAuthenticatedUrl(client->http, url);
        result = StartStep(client, url, CdsClientOnMetadataTransfer, metadata,
                           &metadata->compressedFile, &metadata->compressedPath);
    }
    g_free(url);
    return result;
}

static CdsResult FollowMetadata(CdsClient *client, CdsVendor *vendor, const char *path)
{
    GList *list = CdsIndex_ReadMetadata(vendor, path);
    if (list == NULL) {
        return CDS_VENDOR_XML_ERROR;
    }
    client->metadataList = g_list_concat(client->metadataList, list);
    for (GList *l = list; l != NULL; l = l->next) {
        CdsMetadata *metadata = (CdsMetadata *)l->data;
        CdsClientLog(client->log, CDS_LOG_DEBUG,
                     "Vendor has metadata at %s for product=%s version=%s", metadata->url,
                     metadata->productId, CdsVersion_ToString(&metadata->version));
        if (!FitsProduct(metadata, client->product)) {
            CdsClientLog(client->log, CDS_LOG_DEBUG,
                         "Metadata product not a match for client %s -- skipped", client->product);
            continue;
        }
        if (CdsVersion_Compare(&metadata->version, &client->version, CDS_VERSION_ALL) > 0) {
            CdsClientLog(client->log, CDS_LOG_DEBUG,
                         "Metadata version too new for client %s -- skipped",
                         CdsVersion_ToString(&client->version));
            continue;
        }
        CdsResult result = FetchMetadata(client, metadata);
        if (result != CDS_SUCCESS) {
            CdsClientLog(client->log, CDS_LOG_ERROR, "Unable to process metadata from %s: %s",
                         metadata->url, CdsResult_ToString(result));
            return result;
        }
    }
    return CDS_SUCCESS;
}

static void CdsClientOnVendorIndexTransfer(CdsHttp *, CdsHttpStatus *status, int kind, int percent,
                                           void *data)
{
    CdsVendor *vendor = (CdsVendor *)data;
    CdsClient *client = vendor->client;
    if (kind == CDS_HTTP_STARTED) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of vendor %s index started",
                     vendor->code);
    } else if (LogsPercent(kind, percent)) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of vendor %s index at %d%%",
                     vendor->code, percent);
    }
    if (kind != CDS_HTTP_FINISHED && kind != CDS_HTTP_FAILED) {
        return;
    }
    CdsResult result = status->result;
    if (kind == CDS_HTTP_FINISHED) {
        fflush(vendor->indexFile);
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of vendor %s index file %s complete",
                     vendor->code, vendor->indexPath);
        result = FollowMetadata(client, vendor, vendor->indexPath);
    }
    CloseFile(&vendor->indexFile);
    RemoveFile(&vendor->indexPath);
    CdsClientStepDone(client, result);
}

static CdsResult UnpackMetadata(CdsClient *client, CdsMetadata *metadata)
{
    FILE *output = CdsUtil_OpenTempFile(client->safeTmpDir, &metadata->decompressedPath);
    if (output == NULL) {
        RemoveFile(&metadata->compressedPath);
        return CDS_FILESYSTEM_ERROR;
    }
    metadata->job = CdsGunzip_Start(client, metadata->compressedPath, output,
                                    CdsClientOnMetadataUnpacked, metadata);
    if (metadata->job == NULL) {
        RemoveFile(&metadata->compressedPath);
        RemoveFile(&metadata->decompressedPath);
        return CDS_ARCHIVE_ERROR;
    }
    return CDS_SUCCESS;
}

static void CdsClientOnMetadataTransfer(CdsHttp *, CdsHttpStatus *status, int kind, int percent,
                                        void *data)
{
    CdsMetadata *metadata = (CdsMetadata *)data;
    CdsClient *client = metadata->vendor->client;
    const char *version = CdsVersion_ToString(&metadata->version);
    if (kind == CDS_HTTP_STARTED) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of metadata for %s/%s started",
                     metadata->productId, version);
    } else if (LogsPercent(kind, percent)) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of metadata for %s/%s at %d%%",
                     metadata->productId, version, percent);
    }
    if (kind != CDS_HTTP_FINISHED && kind != CDS_HTTP_FAILED) {
        return;
    }
    CloseFile(&metadata->compressedFile);
    if (kind == CDS_HTTP_FAILED) {
        RemoveFile(&metadata->compressedPath);
        CdsClientStepDone(client, status->result);
        return;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Download of metadata for %s/%s complete",
                 metadata->productId, version);
    CdsResult result = UnpackMetadata(client, metadata);
    if (result != CDS_SUCCESS) {
        CdsClientStepDone(client, result);
    }
}

static CdsResult ReadBulletins(CdsClient *client, CdsMetadata *metadata)
{
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Reading bulletins from %s",
                 metadata->decompressedPath);
    GList *bulletins = NULL;
    CdsResult result =
        CdsBulletin_ParseFile(client->log, metadata->decompressedPath, client->locale, &bulletins);
    if (result != CDS_SUCCESS) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Failed to parse bulletins from %s (%s)",
                     metadata->decompressedPath, CdsResult_ToString(result));
        return result;
    }
    for (GList *l = bulletins; l != NULL; l = l->next) {
        CdsBulletin *bulletin = (CdsBulletin *)l->data;
        bulletin->location->baseURL = CdsIndex_VendorUrl(client, metadata->vendor, NULL);
        bulletin->location->metadataDir = g_strdup(metadata->urlDir);
        bulletin->trustedSource = metadata->authenticated;
    }
    client->bulletins = g_list_concat(client->bulletins, bulletins);
    return CDS_SUCCESS;
}

static void CdsClientOnMetadataUnpacked(CdsGunzip *job, int kind, int, void *data)
{
    CdsMetadata *metadata = (CdsMetadata *)data;
    CdsClient *client = metadata->vendor->client;
    if (kind != CDS_GUNZIP_DONE && kind != CDS_GUNZIP_FAILED) {
        return;
    }
    CdsGunzip_Free(job);
    metadata->job = NULL;
    RemoveFile(&metadata->compressedPath);
    CdsResult result =
        kind == CDS_GUNZIP_DONE ? ReadBulletins(client, metadata) : CDS_ARCHIVE_ERROR;
    RemoveFile(&metadata->decompressedPath);
    CdsClientStepDone(client, result);
}
