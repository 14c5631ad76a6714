// Install-state detection over the package database and the receipts folder.
#include "cdsInstallState.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "cdsClientInt.h"
#include "cfPropertyList.h"
#include "gestalt.h"
#include "locations.h"

#define STATE_LOG(client, level, ...) CdsClientLog((client)->log, level, __VA_ARGS__)

namespace {

const char kInstallHistory[] = "/Library/Receipts/InstallHistory.plist";
const char kReceipts[] = "/Library/Receipts";
const char kPkgUtil[] = "/usr/sbin/pkgutil";

// The package database exists from 10.6 on (11 and later included).
Bool HasPackageDatabase(void)
{
    int32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != noErr ||
        Gestalt(gestaltSystemVersionMinor, &minor) != noErr) {
        return FALSE;
    }
    return major > 10 || (major == 10 && minor >= 6);
}

// The modification time of the install history, or FALSE after logging why not.
Bool InstallHistoryTime(CdsClient *client, int32 *stamp)
{
    char *path = Location_HostPath(kInstallHistory);
    struct stat st;
    Bool ok = stat(path, &st) == 0;
    if (ok) {
        *stamp = (int32)st.st_mtime;
    } else {
        STATE_LOG(client, CDS_LOG_WARNING, "Can't stat() %s: %s", path, g_strerror(errno));
    }
    g_free(path);
    return ok;
}

}  // namespace

char *CdsUtil_CallProgram(const char *const *argv)
{
    char *output = NULL;
    GError *error = NULL;
    // No shell and no path search: the arguments reach the program as they are.
    if (!g_spawn_sync(NULL, (gchar **)argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, &output, NULL, NULL,
                      &error)) {
        g_clear_error(&error);
        return NULL;
    }
    return output;
}

static char *PkgUtilPath(void)
{
    return Location_HostPath(kPkgUtil);
}

CdsResult CdsPkgCache_New(CdsClient *client, CdsPkgCache **cacheOut)
{
    *cacheOut = NULL;
    if (!HasPackageDatabase()) {
        STATE_LOG(client, CDS_LOG_DEBUG, "No need to cache pkgutil state; not on 10.6.");
        return CDS_SUCCESS;
    }
    CdsPkgCache *cache = g_new0(CdsPkgCache, 1);
    cache->table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    if (!InstallHistoryTime(client, &cache->stamp)) {
        CdsPkgCache_Free(client, cache);
        return CDS_INSTALLER_ERROR;
    }
    char *program = PkgUtilPath();
    char *pattern = g_strdup_printf("--pkgs=%s.*", CdsClientPackagePrefix());
    const char *argv[] = {program, pattern, NULL};
    char *output = CdsUtil_CallProgram(argv);
    g_free(pattern);
    g_free(program);
    if (output == NULL) {
        CdsPkgCache_Free(client, cache);
        return CDS_INSTALLER_ERROR;
    }
    CdsPkgCache_AddListing(client, cache, output);
    g_free(output);
    *cacheOut = cache;
    return CDS_SUCCESS;
}

void CdsPkgCache_Free(CdsClient *, CdsPkgCache *cache)
{
    if (cache == NULL) {
        return;
    }
    g_hash_table_destroy(cache->table);
    g_free(cache);
}

static void RefreshCache(CdsClient *client)
{
    int32 stamp;
    if (client->pkgCache == NULL || !InstallHistoryTime(client, &stamp) ||
        client->pkgCache->stamp >= stamp) {
        return;
    }
    STATE_LOG(client, CDS_LOG_INFO, "Install database has changed - reinitializing the cache!");
    CdsPkgCache_Free(client, client->pkgCache);
    client->pkgCache = NULL;
    CdsPkgCache_New(client, &client->pkgCache);
}

void CdsPkgCache_AddListing(CdsClient *client, CdsPkgCache *cache, const char *output)
{
    gchar **lines = g_strsplit(output, "\n", -1);
    for (gchar **line = lines; *line != NULL; line++) {
        if ((*line)[0] != '\0') {
            STATE_LOG(client, CDS_LOG_DEBUG, "Found installed bundle: %s", *line);
            g_hash_table_replace(cache->table, g_strdup(*line), NULL);
        }
    }
    g_strfreev(lines);
}

Bool CdsPkgUtil_ParseVersion(const char *output, CdsPkgVersion *found)
{
    gchar **lines = g_strsplit(output, "\n", -1);
    Bool ok = FALSE;
    for (gchar **line = lines; *line != NULL; line++) {
        if (g_str_has_prefix(*line, "version: ")) {
            uint32 build = 0;
            CdsVersion *version = CdsVersion_Parse(*line + strlen("version: "), &build);
            if (version != NULL) {
                found->version = *version;
                found->build = build;
                ok = TRUE;
            }
            CdsVersion_Free(version);
            break;
        }
    }
    g_strfreev(lines);
    return ok;
}

static Bool QueryPackage(CdsClient *client, const char *bundleId, CdsPkgVersion *found)
{
    STATE_LOG(client, CDS_LOG_DEBUG, "No version information cached. Performing full query.");
    STATE_LOG(client, CDS_LOG_DEBUG, "Querying package database for \"%s\"", bundleId);
    char *program = PkgUtilPath();
    const char *argv[] = {program, "--pkg-info", bundleId, NULL};
    char *output = CdsUtil_CallProgram(argv);
    Bool ok = FALSE;
    if (output == NULL) {
        STATE_LOG(client, CDS_LOG_ERROR, "CdsUtil_CallProgram(%s --pkg-info %s) failed", program,
                  bundleId);
    } else if (!CdsPkgUtil_ParseVersion(output, found)) {
        STATE_LOG(client, CDS_LOG_ERROR, "DarwinParsePkgUtilOutput failed: %s",
                  CdsResult_ToString(CDS_INSTALLER_ERROR));
    } else {
        STATE_LOG(client, CDS_LOG_DEBUG, "Found version %s build %ld",
                  CdsVersion_ToString(&found->version), (long)found->build);
        ok = TRUE;
    }
    g_free(output);
    g_free(program);
    return ok;
}

static Bool PackageDatabaseVersion(CdsClient *client, const char *bundleId, CdsPkgVersion *found)
{
    RefreshCache(client);
    gpointer entry = NULL;
    Bool ok = FALSE;
    if (client->pkgCache == NULL ||
        !g_hash_table_lookup_extended(client->pkgCache->table, bundleId, NULL, &entry)) {
        STATE_LOG(client, CDS_LOG_INFO,
                  "Package \"%s\" not found in cache - assuming not installed", bundleId);
    } else if (entry != NULL) {
        STATE_LOG(client, CDS_LOG_DEBUG, "Using cached lookup of database entry for \"%s\"",
                  bundleId);
        *found = *(CdsPkgVersion *)entry;
        ok = TRUE;
    } else if (QueryPackage(client, bundleId, found)) {
        g_hash_table_replace(client->pkgCache->table, g_strdup(bundleId),
                             g_memdup2(found, sizeof *found));
        ok = TRUE;
    }
    STATE_LOG(client, CDS_LOG_INFO, "Found version %s, build %ld for bundle ID %s",
              ok ? CdsVersion_ToString(&found->version) : "NULL", ok ? (long)found->build : 0L,
              bundleId);
    return ok;
}

// The text of a property-list value: a string as it is, a number in decimal.
static char *PlistText(CFTypeRef value)
{
    if (value == NULL) {
        return NULL;
    }
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        CFStringRef text = (CFStringRef)value;
        CFIndex size =
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
        char *buffer = (char *)g_malloc(size);
        if (!CFStringGetCString(text, buffer, size, kCFStringEncodingUTF8)) {
            g_free(buffer);
            return NULL;
        }
        return buffer;
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        long long number = 0;
        CFNumberGetValue((CFNumberRef)value, kCFNumberLongLongType, &number);
        return g_strdup_printf("%lld", number);
    }
    return NULL;
}

static Bool ReadReceiptVersion(const char *path, CdsPkgVersion *found)
{
    char *bytes = NULL;
    gsize length = 0;
    if (!g_file_get_contents(path, &bytes, &length, NULL)) {
        return FALSE;
    }
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes, (CFIndex)length);
    g_free(bytes);
    CFPropertyListRef list =
        CFPropertyListCreateWithData(NULL, data, kCFPropertyListImmutable, NULL, NULL);
    CFRelease(data);
    Bool ok = FALSE;
    if (list != NULL && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        char *text =
            PlistText(CFDictionaryGetValue((CFDictionaryRef)list, CFSTR("CFBundleVersion")));
        uint32 build = 0;
        CdsVersion *version = text != NULL ? CdsVersion_Parse(text, &build) : NULL;
        if (version != NULL) {
            found->version = *version;
            found->build = build;
            ok = TRUE;
        }
        CdsVersion_Free(version);
        g_free(text);
    }
    if (list != NULL) {
        CFRelease(list);
    }
    return ok;
}

static Bool ReceiptVersion(CdsClient *client, const char *name, CdsPkgVersion *found)
{
    STATE_LOG(client, CDS_LOG_DEBUG, "Querying receipts folder for \"%s\"", name);
    Bool ok = FALSE;
    if (name != NULL && name[0] != '\0' && strchr(name, '/') == NULL && strcmp(name, "..") != 0) {
        char *receipts = Location_HostPath(kReceipts);
        char *path = g_build_filename(receipts, name, "Contents", "Info.plist", NULL);
        if (g_file_test(path, G_FILE_TEST_EXISTS)) {
            ok = ReadReceiptVersion(path, found);
        } else {
            STATE_LOG(client, CDS_LOG_DEBUG, "Package receipts file %s not found", path);
        }
        g_free(path);
        g_free(receipts);
    }
    STATE_LOG(client, CDS_LOG_INFO, "Found version %s, build %ld for package receipt %s",
              ok ? CdsVersion_ToString(&found->version) : "NULL", ok ? (long)found->build : 0L,
              name != NULL ? name : "(none)");
    return ok;
}

CdsInstallState CdsInstallKey_GetInstallState(CdsClient *client, const CdsInstallKey *key,
                                              const CdsVersion *wanted, uint32 wantedBuild)
{
    if (key == NULL || (key->macPkgBundleId == NULL && key->macPkgName == NULL)) {
        return CDS_INSTALLED_UNKNOWN;
    }
    CdsPkgVersion found = {};
    Bool known = key->macPkgBundleId != NULL && HasPackageDatabase() &&
                 PackageDatabaseVersion(client, key->macPkgBundleId, &found);
    if (!known && !ReceiptVersion(client, key->macPkgName, &found)) {
        return CDS_INSTALLED_NONE;
    }
    int order = CdsVersion_Compare(&found.version, wanted, CDS_VERSION_ALL);
    if (order == 0) {
        order = found.build < wantedBuild ? -1 : found.build > wantedBuild ? 1 : 0;
    }
    return order < 0 ? CDS_INSTALLED_OLDER : order > 0 ? CDS_INSTALLED_NEWER : CDS_INSTALLED_MATCH;
}
