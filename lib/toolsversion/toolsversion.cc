// Tools-version manifest: shipped manifests read from the tools images, the guest's manifest
// stored as the "tools-manifest" element of the XML companion, and the comparison of both.
#include "toolsversion.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "dictionary.h"
#include "file.h"
#include "fileIO.h"
#include "guestOS.h"
#include "iso9660.h"
#include "locations.h"
#include "log.h"
#include "strutil.h"
#include "unicode.h"
#include "utilMisc.h"
#include "utilSafeTmp.h"

namespace {

// Decides whether a guest's tools are older than the ones shipped for it, and keeps the manifest
// the guest reports in the XML companion. An update parses the manifest, reads and parses the
// companion, edits the document and replaces the file. A status query turns the stored element, or
// a manifest file, into a dictionary, fetches the shipped manifest from the ISO image that suits
// the configured guest, and compares the two. When that gives no answer, the highest version found
// on the disks decides. The cache folder and the disk callbacks are process-wide state and must be
// set before the queries that should use them.
const char kManifestName[] = "manifest.txt";
const char kManifestElement[] = "tools-manifest";
// CompareComponent keeps its running verdict in the guest dictionary under this key, so that one
// entry's result is seen by the next and Decide can read it at the end.
const char kScratchKey[] = "temp-save-state";
// A cache refresh walks this list. It holds the names IsoForGuest can return, so an image added
// there needs an entry here too.
const char *const kIsoNames[] = {"windows.iso", "winPre2k.iso", "linux.iso",
                                 "freebsd.iso", "solaris.iso",  "netware.iso"};

struct Component {
    const char *name;
    const char *text1;
    const char *text2;
    int parts;
};

const Component kComponents[] = {
    {"svga33", "", "", 3},        {"svga4", "", "", 3},         {"vmmouse42", "", "", 3},
    {"svga42", "", "", 3},        {"vmmouse43", "", "", 3},     {"svga43", "", "", 3},
    {"vmmouse43_64", "", "", 3},  {"svga43_64", "", "", 3},     {"vmmouse67", "", "", 3},
    {"svga67", "", "", 3},        {"vmmouse67_64", "", "", 3},  {"svga67_64", "", "", 3},
    {"vmmouse68", "", "", 3},     {"svga68", "", "", 3},        {"vmmouse68_64", "", "", 3},
    {"svga68_64", "", "", 3},     {"vmmouse70", "", "", 3},     {"svga70", "", "", 3},
    {"vmmouse70_64", "", "", 3},  {"svga70_64", "", "", 3},     {"vmmouse71", "", "", 3},
    {"svga71", "", "", 3},        {"vmmouse71_64", "", "", 3},  {"svga71_64", "", "", 3},
    {"vmmouse73", "", "", 3},     {"svga73", "", "", 3},        {"vmmouse73_64", "", "", 3},
    {"svga73_64", "", "", 3},     {"vmmouse73_99", "", "", 3},  {"svga73_99", "", "", 3},
    {"vmmouse73_99_64", "", "", 3}, {"svga73_99_64", "", "", 3}, {"vmmouse74", "", "", 3},
    {"svga74", "", "", 3},        {"vmmouse74_64", "", "", 3},  {"svga74_64", "", "", 3},
    {"vmmouse75", "", "", 3},     {"svga75", "", "", 3},        {"vmmouse75_64", "", "", 3},
    {"svga75_64", "", "", 3},     {"checkvm", "", "", 3},       {"toolboxgtk", "", "", 3},
    {"vmtoolsd", "", "", 3},      {"ombrixuser", "", "", 3},    {"upgrader", "", "", 3},
    {"hgfsclient", "", "", 3},    {"hgfsmounter", "", "", 3},   {"vmguestlib", "", "", 3},
    {"vmguestlibjava", "", "", 3}, {"toolbox-cmd", "", "", 3},  {"vmci", "", "", 3},
    {"vmhgfs", "", "", 3},        {"vmmemctl", "", "", 3},      {"vmsync", "", "", 3},
    {"ruxnet", "", "", 3},        {"ruxnet3", "", "", 3},       {"vmblock", "", "", 3},
    {"vsock", "", "", 3},         {"pvscsi", "", "", 3},
};

std::string gCacheDir;  // empty: no cache
// This flag, not the string, decides whether the cache is used. Neither is guarded by a lock, so
// set them while no status query is running.
bool gHaveCacheDir = false;
ToolsVersionDiskOps gDiskOps = {NULL, NULL};

// A name that is not in the table gets three parts as well, so a manifest can introduce a
// component without a change here.
int ComponentParts(const std::string &name)
{
    for (const Component &c : kComponents) {
        if (name == c.name) {
            return c.parts;
        }
    }
    return 3;
}

// Takes ownership of an allocated C string and frees it. NULL becomes an empty string, which is
// why callers test empty() to detect failure.
std::string Take(char *s)
{
    std::string out = s != NULL ? s : "";
    free(s);
    return out;
}

// The configuration as a dictionary (the caller frees it); NULL after logging why.
Dictionary *LoadConfig(const char *configPath)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("Error creating dictionary for rux config file.\n");
        return NULL;
    }
    if (!Dictionary_Load(dict, configPath, 0)) {
        Log("Error loading dictionary for rux config file.\n");
        Dictionary_Free(dict);
        return NULL;
    }
    return dict;
}

// Works on the distance from GUEST_OS_BASE, so it depends on the numeric order of the guest types:
// renumbering them would silently select other images. Offset 5 gives winPre2k.iso, 47 gives
// windows.iso, and 40 lies in no range and gives NULL, meaning there is no tools image.
const char *IsoForGuest(GuestOSType type)
{
    int n = type - GUEST_OS_BASE;
    if (n >= 3 && n <= 6) {
        return "winPre2k.iso";
    }
    if ((n >= 7 && n <= 15) || (n >= 47 && n <= 50)) {
        return "windows.iso";
    }
    if ((n >= 16 && n <= 22) || n == 37 || n == 45 || n == 46) {
        return "linux.iso";
    }
    if (n >= 31 && n <= 36) {
        return "solaris.iso";
    }
    if (n >= 28 && n <= 30) {
        return "netware.iso";
    }
    if (n == 26 || n == 27) {
        return "freebsd.iso";
    }
    return NULL;
}

// For linux.iso the name is linux.iso.manifest.txt inside the cache folder. The image's own folder
// is not part of it, so configurations with different library folders share one copy.
std::string CacheFile(const std::string &isoName)
{
    return gCacheDir + "/" + isoName + "." + kManifestName;
}

bool ExtractManifest(const std::string &dest, const std::string &iso, uint32 features)
{
    Iso9660Handle *h;
    if (Iso9660_Open(iso.c_str(), features, ISO9660_MODE_READ, &h) != ISO9660_OK) {
        Log("Failed to open tools ISO image.\n");
        return false;
    }
    // The result is held until the image is closed, so a failed extraction releases the handle
    // too.
    bool ok = Iso9660_ExtractFile(h, kManifestName, dest.c_str()) == ISO9660_OK;
    if (!ok) {
        Log("Failed to extract version file from tools ISO image.\n");
    }
    Iso9660_Close(h);
    return ok;
}

// The whole XML companion; false after logging why.
bool ReadExtendedConfig(const std::string &path, std::string *text)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult res = FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (res != FILEIO_SUCCESS) {
        Log("Error opening extended config file for reading: errcode %d.\n", (int)res);
        return false;
    }
    int64 size = FileIO_GetSize(&fd);
    // The limit is 2 GiB, so the largest accepted size is 2147483647 bytes, which still fits the
    // int length that the XML parser takes.
    bool ok = size >= 0 && size < ((int64)2 << 30);
    if (!ok) {
        Log("Error getting size of extended config file.\n");
    } else {
        text->assign((size_t)size, '\0');
        // An empty file is not read at all and yields an empty text; whether that is acceptable is
        // left to the parsing step.
        res = size == 0 ? FILEIO_SUCCESS : FileIO_Pread(&fd, text->data(), (size_t)size, 0);
        ok = res == FILEIO_SUCCESS;
        if (!ok) {
            Log("Error reading from extended config file: errcode %d.\n", (int)res);
        }
    }
    // Reached after a failed size query or read as well, so each successful open is paired with
    // one close.
    FileIO_Close(&fd);
    return ok;
}

// Parses text into a document that the caller frees with xmlFreeDoc; NULL means it is not well
// formed or too long for an int.
xmlDoc *ParseCompanion(const std::string &text)
{
    // The initialiser of a function-local static runs once even with several threads, so libxml's
    // version check and set-up happen before the first parse and are not repeated.
    static bool checked = [] {
        LIBXML_TEST_VERSION;
        return true;
    }();
    (void)checked;
    if (text.size() > (size_t)INT32_MAX) {
        return NULL;
    }
    // The companion can hold text from a guest: NONET keeps the parser from fetching anything over
    // the network. The other two flags keep libxml from printing, as the callers log failures
    // themselves.
    return xmlReadMemory(text.data(), (int)text.size(), "companion.xml", NULL,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Looks at direct children of the root only and ignores case, so an element spelled Tools-Manifest
// is found and reused. With several matches the first one counts.
xmlNode *FindManifest(xmlNode *root)
{
    for (xmlNode *c = root->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE &&
            strcasecmp((const char *)c->name, kManifestElement) == 0) {
            return c;
        }
    }
    return NULL;
}

// Replaces the file's content through a new file beside it, so that a failure leaves the
// old content whole.
bool ReplaceFile(const std::string &path, const xmlChar *data, int size)
{
    if (!File_ReplaceContents(path.c_str(), data, (size_t)size)) {
        Log("Error writing to extended config file: errcode %d.\n", errno);
        return false;
    }
    return true;
}

// Text an XML 1.0 attribute can hold: valid UTF-8 without control characters.
bool IsXmlText(const char *value)
{
    // Bytes below 0x20 are refused except tab, line feed and carriage return; a form feed (0x0c)
    // in a version therefore keeps that attribute out.
    for (const unsigned char *p = (const unsigned char *)value; *p != 0; p++) {
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') {
            return false;
        }
    }
    // Strictly: the XML writer copies what its own check lets through (an overlong form among
    // it), and the parser that reads the companion back refuses it.
    return Unicode_IsBufferValid(value, -1, STRING_ENCODING_UTF8);
}

struct CopyState {
    xmlNode *manifest;
};

// One manifest entry into the "tools-manifest" element.
void AddEntry(const char *key, const char *value, int, void *data)
{
    xmlNode *manifest = ((CopyState *)data)->manifest;
    const char *dot = key != NULL ? strchr(key, '.') : NULL;
    if (dot == NULL) {
        return;  // no component
    }
    // The split is at the first dot. svga70.version gives svga70 and version, while a.b.version
    // gives component a and part b.version, which matches no attribute and leaves an element
    // without one.
    std::string component(key, dot);
    const char *part = dot + 1;
    // A guest's key must not be able to break the companion's structure.
    if (strcasecmp(part, "encoding") == 0 || !IsXmlText(component.c_str()) ||
        xmlValidateNameValue((const xmlChar *)component.c_str()) == 0) {
        return;
    }
    // The version and installed entries of one component arrive separately; finding the element
    // made for the first puts both attributes on it. This match is case-sensitive, unlike the one
    // for the manifest element.
    xmlNode *element = NULL;
    for (xmlNode *c = manifest->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && component == (const char *)c->name) {
            element = c;
            break;
        }
    }
    if (element == NULL) {
        element = xmlNewChild(manifest, NULL, (const xmlChar *)component.c_str(), NULL);
    }
    // Version is accepted in any case and stored in lower case, the spelling CompanionManifest
    // reads back. Installed has to match exactly. Other parts have no attribute.
    const char *attr = strcasecmp(part, "version") == 0 ? "version"
                       : strcmp(part, "installed") == 0 ? "installed"
                                                        : NULL;
    // The value is checked after the element was created, so an unfit value costs the component
    // its attribute, not its element.
    if (element != NULL && attr != NULL && IsXmlText(value != NULL ? value : "")) {
        xmlSetProp(element, (const xmlChar *)attr, (const xmlChar *)(value != NULL ? value : ""));
    }
}

// Steps 4 and 5 of an update: changes the document and writes it back.
bool ApplyManifest(xmlDoc *doc, xmlNode *root, Dictionary *dict, const std::string &path)
{
    xmlNode *manifest = FindManifest(root);
    if (dict == NULL) {  // "null": removal
        if (manifest == NULL) {
            // With nothing to remove, the file is not rewritten, and the call still succeeds.
            return true;
        }
        // xmlFreeNode does not detach a node from its parent. Without the unlink, the document
        // would keep a pointer to freed memory and use it when dumped.
        xmlUnlinkNode(manifest);
        xmlFreeNode(manifest);
    } else {
        if (manifest != NULL) {
            // Empties the element but keeps it, so its place in the companion stays the same. Each
            // round takes the current first child, because unlinking moves the next one up.
            while (manifest->children != NULL) {
                xmlNode *child = manifest->children;
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
        } else {
            manifest = xmlNewChild(root, NULL, (const xmlChar *)kManifestElement, NULL);
        }
        CopyState state = {manifest};
        // The iteration has to visit as many entries as the dictionary holds. On a mismatch the
        // function returns before the dump, and the half-changed document never reaches the file.
        if (Dictionary_Iterate(dict, AddEntry, &state, TRUE) != Dictionary_NumberOfEntries(dict)) {
            Log("Error iterating through iso version info dictionary.\n");
            return false;
        }
    }
    xmlChar *out = NULL;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    if (out == NULL) {
        Log("Error dumping xml to the buffer after updating manifest.\n");
        return false;
    }
    bool ok = ReplaceFile(path, out, size);
    // The buffer was allocated by libxml, so its own deallocator releases it.
    xmlFree(out);
    return ok;
}

// Shared by the buffer and the file variant. Each step runs only while ok is true and logs its own
// failure, and the single exit frees everything. The manifest is parsed before the companion is
// opened, so an unreadable manifest leaves the companion alone.
bool UpdateManifest(const char *configPath, const char *manifestFile, const char *manifestText)
{
    // Removal needs the exact text "null" passed as a buffer; a file that contains this word is
    // loaded as an ordinary manifest.
    bool remove = manifestFile == NULL && manifestText != NULL && strcmp(manifestText, "null") == 0;
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("Error creating dictionary for manifest file.\n");
        return false;
    }
    bool ok = true;
    if (manifestFile != NULL) {
        ok = Dictionary_Load(dict, manifestFile, 0);
        if (!ok) {
            Log("Error loading dictionary from manifest file.\n");
        }
    } else if (!remove) {
        // The loader gets a private copy, so the caller's text stays unchanged whatever is done to
        // the buffer.
        std::string text = manifestText != NULL ? manifestText : "";
        ok = Dictionary_LoadFromBuffer(dict, text.data(), 0, FALSE);
        if (!ok) {
            Log("Error loading dictionary from manifest buffer.\n");
        }
    }
    std::string path, xml;
    if (ok) {
        path = Take(ToolsVersionGetExtendedConfigPath(configPath));
        ok = !path.empty();
        if (!ok) {
            Log("Error getting extended config file path.\n");
        }
    }
    // The assignment inside the condition is intended: it records the result of the read and
    // enters the branch when it failed.
    if (ok && !(ok = ReadExtendedConfig(path, &xml))) {
        Log("Failed to get xml buffer from extended config file.\n");
    }
    xmlDoc *doc = ok ? ParseCompanion(xml) : NULL;
    if (ok && doc == NULL) {
        Log("Error parsing xml from extended config file.\n");
        ok = false;
    }
    xmlNode *root = doc != NULL ? xmlDocGetRootElement(doc) : NULL;
    if (ok && root == NULL) {
        Log("Failed to find root in extended config xml.\n");
        ok = false;
    }
    if (ok) {
        ok = ApplyManifest(doc, root, remove ? NULL : dict, path);
    }
    // Frees the root and the manifest nodes along with the document; xmlFreeDoc accepts the NULL
    // left by a failed earlier step.
    xmlFreeDoc(doc);
    Dictionary_Free(dict);
    return ok;
}

struct CompareState {
    Dictionary *guest;
};

// Called for each shipped entry to update the verdict in the guest dictionary. Old is final,
// unknown can still become old, and no verdict means nothing was found to be behind. If vmtoolsd
// is missing, the verdict is unknown; if vmhgfs is then installed at 8.0.0 against a shipped
// 8.1.0, it ends as old.
void CompareComponent(const char *key, const char *shipped, int, void *data)
{
    Dictionary *guest = ((CompareState *)data)->guest;
    if (Dict_GetLong(guest, 0, "%s", kScratchKey) == TOOLS_STATUS_OLD) {
        return;
    }
    if (Dictionary_NotSet(guest, key)) {
        Dict_SetLong(guest, TOOLS_STATUS_UNKNOWN, "%s", kScratchKey);
        return;
    }
    std::string component(key, strcspn(key, "."));
    // A missing installed entry counts as FALSE, so the version of such a component has no
    // influence.
    if (!Dict_GetBool(guest, FALSE, "%s.installed", component.c_str())) {
        return;
    }
    const char *value = Dictionary_GetAsString(guest, key);
    int order;
    // The shipped version goes first, so a positive order means the guest is behind. A comparison
    // that fails, or a newer guest version, leaves the verdict as it was.
    if (shipped != NULL && value != NULL &&
        ToolsVersionCompare(shipped, value, ComponentParts(component), &order) && order > 0) {
        Dict_SetLong(guest, TOOLS_STATUS_OLD, "%s", kScratchKey);
    }
}

// The shipped manifest of the configuration's tools image in tmpFile; false after logging.
bool FetchShipped(const char *configPath, const std::string &tmpFile)
{
    uint32 features = 0;
    std::string iso = Take(ToolsVersion_GetIsoImagePath(configPath, NULL, &features));
    if (iso.empty()) {
        Log("Failed to get iso image file path.\n");
        return false;
    }
    size_t slash = iso.rfind('/');
    std::string isoName = slash == std::string::npos ? "" : iso.substr(slash + 1);
    if (isoName.empty()) {
        Log("Failed to get iso image name from iso file path.\n");
        return false;
    }
    bool ok;
    if (gHaveCacheDir) {
        std::string cache = CacheFile(isoName);
        // A cached manifest is used without opening the image; otherwise it is extracted into the
        // cache first. The comparison then works on a copy, because the caller deletes its
        // temporary file afterwards and the cached one has to stay.
        ok = (File_Exists(cache.c_str()) || ExtractManifest(cache, iso, features)) &&
             File_CopyFromNameToName(cache.c_str(), tmpFile.c_str(), 1);
        if (!ok) {
            Log("Failed to copy tools manifest file extracted from iso.\n");
        }
    } else {
        ok = ExtractManifest(tmpFile, iso, features);
    }
    if (!ok) {
        Log("Error extracting iso tools version manifest file.\n");
    }
    return ok;
}

// The two messages come from the caller, so the log tells whether the shipped or the guest's
// manifest failed. The caller frees the result.
Dictionary *LoadManifest(const std::string &path, const char *createError, const char *loadError)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("%s", createError);
        return NULL;
    }
    if (!Dictionary_Load(dict, path.c_str(), 0)) {
        Log("%s", loadError);
        Dictionary_Free(dict);
        return NULL;
    }
    return dict;
}

// Compares two loaded manifests and returns the status. It can add the scratch key to the guest
// dictionary but leaves the shipped one unchanged.
int Decide(Dictionary *shipped, Dictionary *guest)
{
    const char *legacy = "legacy.version";
    bool shippedLegacy = !Dictionary_NotSet(shipped, legacy);
    bool guestLegacy = !Dictionary_NotSet(guest, legacy);
    // A legacy version describes the tools as a whole and takes precedence over the components.
    // Shipped 7.8.4 against guest 7.8.3 gives order 1, so old.
    if (shippedLegacy && guestLegacy) {
        int order;
        if (!ToolsVersionCompare(Dictionary_GetAsString(shipped, legacy),
                                 Dictionary_GetAsString(guest, legacy), 3, &order)) {
            return TOOLS_STATUS_UNKNOWN;
        }
        return order > 0 ? TOOLS_STATUS_OLD : TOOLS_STATUS_CURRENT;
    }
    // With a legacy version on one side only, the numbers are not compared: a shipped one means
    // current, and a guest one, tested next, means old.
    if (shippedLegacy) {
        return TOOLS_STATUS_CURRENT;
    }
    if (guestLegacy) {
        return TOOLS_STATUS_OLD;
    }
    CompareState state = {guest};
    // The verdict is written to the guest dictionary and not to the one being walked, so the
    // shipped entry count stays valid for this check.
    if (Dictionary_Iterate(shipped, CompareComponent, &state, TRUE) !=
        Dictionary_NumberOfEntries(shipped)) {
        Log("Error iterating through iso version info dictionary.\n");
        return TOOLS_STATUS_UNKNOWN;
    }
    int result = Dict_GetLong(guest, 0, "%s", kScratchKey);
    // Zero means that no entry stored a verdict: nothing was missing or behind.
    return result != 0 ? result : TOOLS_STATUS_CURRENT;
}

// The guest's manifest from the companion's "tools-manifest" element; NULL after logging.
Dictionary *CompanionManifest(const char *configPath)
{
    std::string path = Take(ToolsVersionGetExtendedConfigPath(configPath));
    if (path.empty()) {
        Log("Error getting extended config file path.\n");
        return NULL;
    }
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("Error creating dictionary for guest manifest.\n");
        return NULL;
    }
    std::string xml;
    if (!ReadExtendedConfig(path, &xml)) {
        Log("Failed to get xml buffer from extended config file.\n");
        Dictionary_Free(dict);
        return NULL;
    }
    xmlDoc *doc = ParseCompanion(xml);
    if (doc == NULL) {
        Log("Error parsing xml from extended config file.\n");
        Dictionary_Free(dict);
        return NULL;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    xmlNode *manifest = root != NULL ? FindManifest(root) : NULL;
    // An element without child elements is treated like a missing one, so the status falls through
    // to the disks.
    if (manifest == NULL || xmlFirstElementChild(manifest) == NULL) {
        Log("Failed to find manifest content in extended config xml.\n");
        xmlFreeDoc(doc);
        Dictionary_Free(dict);
        return NULL;
    }
    for (xmlNode *c = manifest->children; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) {
            continue;
        }
        xmlChar *version = xmlGetProp(c, (const xmlChar *)"version");
        xmlChar *installed = xmlGetProp(c, (const xmlChar *)"installed");
        // Both attributes are required. A component with just one of them is left out of the
        // dictionary, and if the shipped manifest lists it, the verdict becomes unknown unless
        // another one is old.
        if (version != NULL && installed != NULL) {
            const char *name = (const char *)c->name;
            Dict_SetString(dict, (const char *)version, "%s.version", name);
            Dict_SetBool(dict, strcasecmp((const char *)installed, "TRUE") == 0,
                         "%s.installed", name);
        }
        xmlFree(version);
        xmlFree(installed);
    }
    xmlFreeDoc(doc);
    return dict;
}

}  // namespace

// Compares up to parts dot-separated numbers from the left and stops at the first difference, so 9
// against 10 gives -1 after one round. FALSE means that both texts ran out of numbers before parts
// was reached without a difference; order is 0 then.
Bool ToolsVersionCompare(const char *a, const char *b, int parts, int *order)
{
    *order = 0;
    // Each text keeps its own read position, which the tokenizer moves on from round to round.
    unsigned int ia = 0, ib = 0;
    for (int i = 0; i < parts; i++) {
        uint32 na = 0, nb = 0;
        bool haveA = StrUtil_GetNextUintToken(&na, &ia, a, ".");
        bool haveB = StrUtil_GetNextUintToken(&nb, &ib, b, ".");
        if (!haveA && !haveB) {
            return FALSE;
        }
        // A side without a number counts as 0 while the other still has one: 8.1 equals 8.1.0, and
        // x is below 7.8.4.
        na = haveA ? na : 0;
        nb = haveB ? nb : 0;
        if (na != nb) {
            *order = na > nb ? 1 : -1;
            return TRUE;
        }
    }
    return TRUE;
}

// Returns an allocated path that the caller frees, or NULL if the configuration cannot be loaded
// or names no companion.
char *ToolsVersionGetExtendedConfigPath(const char *configPath)
{
    Dictionary *config = configPath != NULL ? LoadConfig(configPath) : NULL;
    if (config == NULL) {
        return NULL;
    }
    char *name = Dict_GetString(config, NULL, "extendedConfigFile");
    Dictionary_Free(config);
    if (name == NULL) {
        Log("Error getting extended config name from congig file.\n");
        return NULL;
    }
    std::string path = configPath;
    size_t slash = path.rfind('/');
    // The companion's name is taken relative to the configuration's folder: /a/vm.rux with vm.ruxx
    // gives /a/vm.ruxx. Without a slash the name is used as it stands.
    std::string out = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + name;
    free(name);
    return strdup(out.c_str());
}

void ToolsVersion_SetManifestCacheDir(const char *folder)
{
    gHaveCacheDir = folder != NULL;
    gCacheDir = folder != NULL ? folder : "";
}

// Also makes folder the cache for later status queries; NULL switches the cache off and extracts
// nothing.
void ToolsVersion_RefreshManifestCache(const char *folder)
{
    ToolsVersion_SetManifestCacheDir(folder);
    if (!gHaveCacheDir) {
        return;
    }
    for (const char *name : kIsoNames) {
        std::string cache = CacheFile(name);
        // Deleted before the image is looked up, so an outdated manifest cannot survive when the
        // image is gone or the extraction fails. A later query then finds no file and tries the
        // image again.
        File_UnlinkNoFollowIfExists(cache.c_str());
        uint32 features = 0;
        // No configuration is passed, so the images come from the product's library folder and a
        // libdir setting has no effect here.
        char *iso = ToolsVersion_GetIsoImagePath(NULL, name, &features);
        if (iso == NULL) {
            Log("Failed to get iso image file path.\n");
            continue;
        }
        ExtractManifest(cache, iso, features);
        free(iso);
    }
}

// Builds the path without checking that the image exists. An explicit isoName wins over the
// configured guest, and the configuration's libdir wins over the product's folder. The caller
// frees the result.
char *ToolsVersion_GetIsoImagePath(const char *configPath, const char *isoName, uint32 *features)
{
    Dictionary *config = NULL;
    if (configPath != NULL && (config = LoadConfig(configPath)) == NULL) {
        return NULL;
    }
    std::string iso = isoName != NULL ? isoName : "";
    if (isoName == NULL) {
        char *guest = config != NULL ? Dict_GetString(config, NULL, "guestOS") : NULL;
        const char *name = guest != NULL ? IsoForGuest(GuestOS_FromName(guest)) : NULL;
        free(guest);
        if (name == NULL) {
            Dictionary_Free(config);
            return NULL;
        }
        iso = name;
    }
    // Set from the image name once that is known; the earlier NULL returns leave the caller's
    // value untouched.
    if (features != NULL) {
        *features = iso == "windows.iso" || iso == "winPre2k.iso" ? ISO9660_FEATURE_JOLIET
                                                                  : ISO9660_FEATURE_ROCKRIDGE;
    }
    char *libdir = config != NULL ? Dict_GetString(config, NULL, "libdir") : NULL;
    std::string folder = libdir != NULL ? libdir : Take(Location_HostPath(LOCATION_HOST_APP_SUPPORT));
    free(libdir);
    Dictionary_Free(config);
    if (folder.empty()) {
        Log("Failed to allocate string buffer for tools iso image path.\n");
        return NULL;
    }
    return strdup((folder + "/isoimages/" + iso).c_str());
}

const char *ToolsVersion_GetIsoNameForGuest(const char *guestOS)
{
    return guestOS != NULL ? IsoForGuest(GuestOS_FromName(guestOS)) : NULL;
}

Bool ToolsVersion_UpdateManifestFromBuffer(const char *configPath, const char *manifest)
{
    return UpdateManifest(configPath, NULL, manifest);
}

Bool ToolsVersion_UpdateManifestFromFile(const char *configPath, const char *manifestFile)
{
    return UpdateManifest(configPath, manifestFile, NULL);
}

// Returns a status from the manifests alone, without asking the disks. A dictionary passed as
// guest is used in place of guestFile's content and stays the caller's; failures along the way
// give unknown.
int ToolsVersionGetStatusFromManifests(const char *configPath, const char *guestFile,
                                       Dictionary *guest)
{
    std::string tmpFile;
    if (guestFile != NULL) {
        if (!File_Exists(guestFile)) {
            Log("Error accessing guest tools version manifest file.\n");
            return TOOLS_STATUS_UNKNOWN;
        }
        tmpFile = std::string(guestFile) + ".shipped";
    } else {
        std::string tmpDir = Take(Util_GetSafeTmpDir(TRUE));
        if (tmpDir.empty()) {
            Log("Error retrieving local temp directory path.\n");
            return TOOLS_STATUS_UNKNOWN;
        }
        // The thread id in the name keeps queries on different threads of this process from
        // overwriting each other's file.
        tmpFile = tmpDir + "/" + kManifestName + "." +
                  std::to_string((unsigned long)Util_GetCurrentThreadId()) + ".shipped";
    }
    int status = TOOLS_STATUS_UNKNOWN;
    Dictionary *shipped = NULL, *loaded = NULL;
    // The order matters: the load runs only after the fetch has filled the temporary file.
    if (FetchShipped(configPath, tmpFile) &&
        (shipped = LoadManifest(tmpFile, "Error creating dictionary for iso version info file.\n",
                                "Error loading dictionary for iso version info file.\n")) != NULL) {
        if (guest == NULL && guestFile != NULL) {
            // Stored in loaded as well, because only a dictionary created here may be freed here.
            guest = loaded =
                LoadManifest(guestFile, "Error creating dictionary for guest version info file.\n",
                             "Error loading dictionary for guest version info file.\n");
        }
        if (guest != NULL) {
            status = Decide(shipped, guest);
        }
    }
    Dictionary_Free(shipped);
    Dictionary_Free(loaded);
    // Runs after a failed fetch too, so no partly written file stays behind.
    File_UnlinkNoFollowIfExists(tmpFile.c_str());
    return status;
}

// Reports the highest version on the current disks. FALSE means that no listing was possible; TRUE
// with version 0 means that disks were asked but none held a usable number above 0, or that there
// were none.
Bool ToolsVersion_GetDiskToolsVersion(const char *configPath, uint32 *version)
{
    *version = 0;
    char **disks = NULL;
    int count = 0;
    if (gDiskOps.getCurrentDisks == NULL || gDiskOps.getToolsVersion == NULL ||
        !gDiskOps.getCurrentDisks(configPath, &disks, &count)) {
        return FALSE;
    }
    for (int i = 0; i < count; i++) {
        char *value = NULL;
        uint32 number;
        // A disk that fails, has no value or holds text that is not a number is passed over, so
        // one bad disk does not hide the others. number is read only after a successful
        // conversion.
        if (gDiskOps.getToolsVersion(disks[i], &value) && value != NULL &&
            StrUtil_StrToUint(&number, value) && number > *version) {
            *version = number;
        }
        // The callbacks hand over ownership: each value, each name and the array must come from
        // malloc or a relative.
        free(value);
        free(disks[i]);
    }
    free(disks);
    return TRUE;
}

// Copies the structure, so the caller's may go out of scope; the functions must stay callable.
// NULL turns the disk fallback off.
void ToolsVersion_SetDiskOps(const ToolsVersionDiskOps *ops)
{
    gDiskOps = ops != NULL ? *ops : ToolsVersionDiskOps{NULL, NULL};
}

// The guest's side comes from the given file, or from the companion when none is given; the two
// are not combined.
int ToolsVersion_GetToolsStatus(const char *configPath, const char *guestManifestFile)
{
    int status;
    if (guestManifestFile != NULL) {
        status = ToolsVersionGetStatusFromManifests(configPath, guestManifestFile, NULL);
    } else {
        Dictionary *guest = CompanionManifest(configPath);
        status = guest != NULL ? ToolsVersionGetStatusFromManifests(configPath, NULL, guest)
                               : TOOLS_STATUS_UNKNOWN;
        Dictionary_Free(guest);
    }
    uint32 diskVersion;
    // The disks are asked only when the manifests gave no answer. Without callbacks the status
    // stays unknown.
    if (status == TOOLS_STATUS_UNKNOWN && ToolsVersion_GetDiskToolsVersion(configPath, &diskVersion)) {
        if (diskVersion == 0) {
            status = TOOLS_STATUS_NONE;
        } else if (diskVersion == 2147483647u) {
            status = TOOLS_STATUS_UNMANAGED;
        } else {
            // Reached for versions other than 0 and 2147483647, which must be tested first because
            // the limit here would class them as old and current. 8258 is old, 8259 is current.
            status = diskVersion < 8259 ? TOOLS_STATUS_OLD : TOOLS_STATUS_CURRENT;
        }
    }
    return status;
}
