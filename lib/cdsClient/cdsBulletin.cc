/*
 * Reads an XML file of bulletins into a list of CdsBulletin records with their products and
 * components, and frees those records. CdsBulletin_ParseFile loads the document, checks the root
 * element and schema version, then walks the tree and hands each bulletin element to
 * CdsBulletin_Parse. The readers below it fill fields child by child and a check function then
 * demands the required ones. An error in a component or product rejects the bulletin around it,
 * but the other bulletins of the file are still returned. The records own their strings, so the
 * document is released before the list goes back to the caller.
 */
#include "cdsBulletin.h"

#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <libxml/parser.h>

namespace {

const char kRootName[] = "metadataResponse";
const CdsVersion kSchemaMin = {3, 1, 0};
const CdsVersion kSchemaMax = {3, 2, 0};
// Schema versions up to this one place a relative path below the vendor.
const CdsVersion kLastVendorRelative = {3, 1, 0};

// The type test comes first, as text and comment nodes sit between the elements of a child list.
// The comparison is case-sensitive and ignores a namespace prefix, which libxml2 keeps apart from
// name.
bool Named(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && strcmp((const char *)node->name, name) == 0;
}

// An element that is present but blank counts as missing too, because CdsXmlGetText trims it to an
// empty string.
bool Missing(const char *text)
{
    return text == NULL || *text == '\0';
}

// Gives a %s argument that can be printed when the field was not set.
const char *Shown(const char *text)
{
    return text != NULL ? text : "(none)";
}

// Frees the old value first, so a repeated element leaks nothing and the last one counts. value
// must not point into the old *field. NULL clears the field, as g_strdup(NULL) gives NULL.
void Replace(char **field, const char *value)
{
    g_free(*field);
    *field = g_strdup(value);
}

// Decimal digits at the start of text (after white space), capped at the largest 32-bit
// number; 0 when text does not start with one.
uint32 ReadDecimal(const char *text)
{
    if (text == NULL) {
        return 0;
    }
    while (isspace((unsigned char)*text)) {
        text++;
    }
    if (*text == '+') {
        text++;
    }
    // The loop stops once value passes the 32-bit limit, so it cannot exceed 42949672959 and the
    // 64-bit product does not overflow. "99999999999" stops after ten digits and returns
    // 4294967295; "12 KB" gives 12 and "-5" gives 0.
    uint64 value = 0;
    for (; isdigit((unsigned char)*text) && value <= UINT32_MAX; text++) {
        value = value * 10 + (uint64)(*text - '0');
    }
    return value > UINT32_MAX ? UINT32_MAX : (uint32)value;
}

// An attribute's value as a string of ours, or NULL.
char *Attribute(xmlNode *node, const char *name)
{
    // xmlGetProp allocates with libxml2's allocator. Copying the value lets callers release it
    // with g_free like the other strings here.
    xmlChar *value = xmlGetProp(node, BAD_CAST name);
    char *copy = g_strdup((const char *)value);
    xmlFree(value);
    return copy;
}

// Just the exact text "true" counts; "1" or "TRUE" is false, and so is an empty element.
bool IsTrue(xmlNode *node)
{
    const char *text = CdsXmlGetText(node);
    return text != NULL && strcmp(text, "true") == 0;
}

// Returns the node with its tags as markup, not just its text. The result belongs to the caller
// and is NULL for a missing node or a failed dump.
char *WriteOut(xmlNode *node)
{
    if (node == NULL) {
        return NULL;
    }
    xmlBuffer *buffer = xmlBufferCreate();
    char *text = NULL;
    if (buffer != NULL && xmlNodeDump(buffer, node->doc, node, 0, 1) >= 0) {
        text = g_strdup((const char *)xmlBufferContent(buffer));
    }
    xmlBufferFree(buffer);
    return text;
}

xmlNode *ChooseLocaleChild(xmlNode *node, const char *locale)
{
    char *fallback = Attribute(node, "default");
    // For "en_US" the language is "en". A locale of two characters or fewer leaves it empty, since
    // the exact comparison already covers that case.
    std::string language = locale != NULL && strlen(locale) > 2 ? std::string(locale, 2) : "";
    xmlNode *exact = NULL, *sameLanguage = NULL, *byDefault = NULL;
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        const char *name = (const char *)child->name;
        // All children are looked at before choosing, so their order does not matter; if a name
        // occurs twice, the later one is taken.
        if (locale != NULL && strcmp(name, locale) == 0) {
            exact = child;
        }
        if (!language.empty() && language == name) {
            sameLanguage = child;
        }
        if (fallback != NULL && strcmp(name, fallback) == 0) {
            byDefault = child;
        }
    }
    g_free(fallback);
    // With locale "de_AT" a de_AT child wins over de, and de wins over the child named by the
    // default attribute. NULL means that none of the three exists.
    return exact != NULL ? exact : sameLanguage != NULL ? sameLanguage : byDefault;
}

// Install keys ------------------------------------------------------------------------------

struct KeyField {
    // offset locates a char * member inside CdsInstallKey, so one table can drive both reading and
    // freeing.
    const char *group;
    const char *name;
    size_t offset;
};

// A string added here is read by ReadKeyField and released by CdsInstallKey_Free without further
// code. Members listed here must be char *, because both functions access them through a cast.
const KeyField kKeyFields[] = {
    {"msi", "productCode", offsetof(CdsInstallKey, msiProductCode)},
    {"msi", "productVersion", offsetof(CdsInstallKey, msiProductVersion)},
    {"vmis", "componentName", offsetof(CdsInstallKey, vmisComponentName)},
    {"vmis", "componentVersion", offsetof(CdsInstallKey, vmisComponentVersion)},
    {"macPkg", "pkgName", offsetof(CdsInstallKey, macPkgName)},
    {"macPkg", "pkgVersion", offsetof(CdsInstallKey, macPkgVersion)},
    {"macPkg", "bundleID", offsetof(CdsInstallKey, macPkgBundleId)},
    {"rpm", "pkgName", offsetof(CdsInstallKey, rpmPkgName)},
    {"rpm", "pkgVersion", offsetof(CdsInstallKey, rpmPkgVersion)},
};

bool IsKeyGroup(const xmlNode *node)
{
    return Named(node, "msi") || Named(node, "vmis") || Named(node, "macPkg") || Named(node, "rpm");
}

void ReadKeyField(CdsInstallKey *key, const xmlNode *group, xmlNode *node)
{
    // Group and name are compared together, since pkgName and pkgVersion occur under both macPkg
    // and rpm and belong in different members.
    for (const KeyField &field : kKeyFields) {
        if (Named(group, field.group) && Named(node, field.name)) {
            Replace((char **)((char *)key + field.offset), CdsXmlGetText(node));
        }
    }
}

CdsResult ReadInstallKey(xmlNode *node, CdsInstallKey *key)
{
    for (xmlNode *group = node->children; group != NULL; group = group->next) {
        if (!IsKeyGroup(group)) {
            continue;
        }
        char *ver = Attribute(group, "ver");
        // The number before the first non-digit decides: "1.0" and "1.7" are accepted, "2.0" is
        // not, and neither is text that does not start with a number, which reads as 0. A group
        // without the attribute is taken as version 1.
        bool supported = ver == NULL || ReadDecimal(ver) == 1;
        g_free(ver);
        if (!supported) {
            // Fields read from earlier groups stay in key; the failure makes ReadComponent free
            // the whole component with them.
            return CDS_BULLETIN_XML_ERROR;
        }
        for (xmlNode *child = group->children; child != NULL; child = child->next) {
            ReadKeyField(key, group, child);
        }
    }
    return CDS_SUCCESS;
}

// Components --------------------------------------------------------------------------------

void ReadChecksum(xmlNode *node, CdsComponent *component)
{
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (Named(child, "checksum")) {
            Replace(&component->checksum, CdsXmlGetText(child));
        } else if (Named(child, "checksumType")) {
            // Any type other than sha1 or sha256, or an empty element, gives CDS_CHECKSUM_UNKNOWN
            // and does not fail the component here.
            const char *type = CdsXmlGetText(child);
            component->checksumType = type == NULL                  ? CDS_CHECKSUM_UNKNOWN
                                      : strcmp(type, "sha1") == 0   ? CDS_CHECKSUM_SHA1
                                      : strcmp(type, "sha256") == 0 ? CDS_CHECKSUM_SHA256
                                                                    : CDS_CHECKSUM_UNKNOWN;
        }
    }
}

void ReadPreInstall(xmlNode *node, CdsComponent *component)
{
    // The flag is reset first, so a second preInstall element replaces the first one instead of
    // adding to it.
    component->adminInstall = FALSE;
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (Named(child, "adminInstall") && IsTrue(child)) {
            component->adminInstall = TRUE;
        }
    }
}

void ReadPostInstall(xmlNode *node, CdsComponent *component)
{
    // Reset for the same reason as in ReadPreInstall. An element with a value other than "true"
    // matches no branch and leaves its flag off.
    component->rebootRequired = FALSE;
    component->appRestart = FALSE;
    component->hostServicesRestart = FALSE;
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (Named(child, "rebootRequired") && IsTrue(child)) {
            component->rebootRequired = TRUE;
        } else if (Named(child, "appRestart") && IsTrue(child)) {
            component->appRestart = TRUE;
        } else if (Named(child, "hostServicesRestart") && IsTrue(child)) {
            component->hostServicesRestart = TRUE;
        }
    }
}

void ReadRelativePath(xmlNode *node, const CdsVersion *schemaVersion, CdsComponent *component)
{
    Replace(&component->remotePath, CdsXmlGetText(node));
    // The same element means different places by schema: a file of version 3.1.0 places the path
    // below the vendor, one of 3.2.0 relative to the metadata. That is why the schema version is
    // passed down from the document to this point.
    component->pathType =
        CdsVersion_Compare(schemaVersion, &kLastVendorRelative, CDS_VERSION_ALL) <= 0
            ? CDS_PATH_RELATIVE_VENDOR
            : CDS_PATH_RELATIVE_METADATA;
    char *secure = Attribute(node, "secureDownload");
    // Without the attribute the component keeps the value it had, which is FALSE in a new record.
    if (secure != NULL) {
        component->secureDownload = strcmp(secure, "true") == 0;
    }
    g_free(secure);
}

// One child of a component; a failure makes the component invalid.
CdsResult ReadComponentChild(xmlNode *child, const CdsVersion *schemaVersion,
                             CdsComponent *component)
{
    if (Named(child, "componentID")) {
        Replace(&component->id, CdsXmlGetText(child));
    } else if (Named(child, "componentContent")) {
        Replace(&component->contentType, CdsXmlGetText(child));
    } else if (Named(child, "componentFormat")) {
        Replace(&component->format, CdsXmlGetText(child));
    } else if (Named(child, "payload")) {
        Replace(&component->payload, CdsXmlGetText(child));
    } else if (Named(child, "relativePath")) {
        ReadRelativePath(child, schemaVersion, component);
    } else if (Named(child, "absolutePath")) {
        Replace(&component->remotePath, CdsXmlGetText(child));
        component->pathType = CDS_PATH_ABSOLUTE;
    } else if (Named(child, "packedSize")) {
        component->packedSize = ReadDecimal(CdsXmlGetText(child));
    } else if (Named(child, "checksum")) {
        ReadChecksum(child, component);
    } else if (Named(child, "preInstall")) {
        ReadPreInstall(child, component);
    } else if (Named(child, "postInstall")) {
        ReadPostInstall(child, component);
    } else if (Named(child, "product")) {
        // Freed before parsing because CdsProductSpec_Parse overwrites the pointer. It stores NULL
        // on failure, so the component is never left with a freed specification.
        CdsProductSpec_Free(component->product);
        return CdsProductSpec_Parse(child, &component->product);
    } else if (Named(child, "installKey")) {
        return ReadInstallKey(child, component->installKey);
    } else if (component->format != NULL && strcmp(component->format, "tar") != 0 &&
               Named(child, component->format)) {
        // Reached when the component's format is not tar and it has a child named after that
        // format, for example an exe element after componentFormat exe. It needs componentFormat
        // to come first; in the other order CheckComponent rejects the format at the end.
        return CDS_COMPONENT_XML_ERROR;
    }
    return CDS_SUCCESS;
}

// Declared separately so that the compiler checks the format strings against their arguments.
bool Fails(CdsLogFunc log, bool failed, const char *fmt, ...) PRINTF_DECL(3, 4);

bool Fails(CdsLogFunc log, bool failed, const char *fmt, ...)
{
    // Returns failed unchanged, so calls can be chained with || and stop at the first problem.
    // Without a log function the check still counts, just silently.
    if (failed && log != NULL) {
        va_list args;
        va_start(args, fmt);
        log(CDS_LOG_ERROR, fmt, args);
        va_end(args);
    }
    return failed;
}

CdsResult CheckComponent(CdsLogFunc log, const CdsComponent *c)
{
    const char *id = c->id;
    const CdsProductSpec *product = c->product;
    // The order matters: a missing ID ends the chain, so the later messages can print id without
    // testing it. One message is logged per bad component, for the first rule it breaks.
    bool bad = Fails(log, Missing(id), "No ID for component") ||
               Fails(log, Missing(c->payload), "No payload for component %s", id) ||
               Fails(log, Missing(c->contentType), "No contentType for component %s", id) ||
               Fails(log, c->format == NULL || strcmp(c->format, "tar") != 0,
                     "Unknown format %s for component %s", Shown(c->format), id) ||
               Fails(log, Missing(c->remotePath), "No remote path for component %s", id) ||
               Fails(log, c->pathType == CDS_PATH_NONE, "Unknown pathType for component %s", id) ||
               Fails(log, product == NULL || product->version == NULL || product->arch == NULL,
                     "No product specification for component %s", id);
    return bad ? CDS_COMPONENT_XML_ERROR : CDS_SUCCESS;
}

CdsResult ReadComponent(CdsLogFunc log, xmlNode *node, const CdsVersion *schemaVersion,
                        CdsComponent **out)
{
    // Zeroed memory gives the checks their starting point: strings and product are NULL until an
    // element sets them. The install key is allocated now because ReadInstallKey fills an existing
    // record.
    CdsComponent *component = g_new0(CdsComponent, 1);
    component->installKey = g_new0(CdsInstallKey, 1);
    CdsResult result = CDS_SUCCESS;
    // Stops at the first child that fails; the remaining children would not change the outcome.
    for (xmlNode *child = node->children; child != NULL && result == CDS_SUCCESS;
         child = child->next) {
        result = ReadComponentChild(child, schemaVersion, component);
    }
    if (result == CDS_SUCCESS) {
        result = CheckComponent(log, component);
    }
    if (result != CDS_SUCCESS) {
        CdsClientLog(log, CDS_LOG_DEBUG, "Found component with bad XML - ignoring");
        // Releases whatever was read so far, including the install key. *out is set in either
        // case, to NULL on failure.
        CdsComponent_Free(component);
        component = NULL;
    }
    *out = component;
    return result;
}

// Bulletins ---------------------------------------------------------------------------------

void FreeProduct(gpointer spec)
{
    // g_list_free_full calls its function with a gpointer, so this wrapper is used instead of
    // casting a function of another type.
    CdsProductSpec_Free((CdsProductSpec *)spec);
}

void FreeComponent(gpointer component)
{
    CdsComponent_Free((CdsComponent *)component);
}

CdsResult ReadProductList(xmlNode *node, GList **products)
{
    GList *list = NULL;
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        CdsProductSpec *spec;
        if (!Named(child, "product")) {
            continue;
        }
        // The list is local until it is complete. On failure the specifications parsed so far are
        // freed and *products keeps its old contents.
        if (CdsProductSpec_Parse(child, &spec) != CDS_SUCCESS) {
            g_list_free_full(list, FreeProduct);
            return CDS_BULLETIN_XML_ERROR;
        }
        list = g_list_prepend(list, spec);
    }
    // A second productList replaces the first. Items were prepended, which avoids walking the list
    // for each one, so it is reversed to restore document order.
    g_list_free_full(*products, FreeProduct);
    *products = g_list_reverse(list);
    return CDS_SUCCESS;
}

CdsResult ReadComponentList(CdsLogFunc log, xmlNode *node, const CdsVersion *schemaVersion,
                            GList **components)
{
    GList *list = NULL;
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        CdsComponent *component;
        if (!Named(child, "component")) {
            continue;
        }
        CdsResult result = ReadComponent(log, child, schemaVersion, &component);
        // One bad component fails the entire list, and through ReadBulletinChild the bulletin, so
        // a bulletin is not offered with part of its components gone.
        if (result != CDS_SUCCESS) {
            g_list_free_full(list, FreeComponent);
            return result;
        }
        list = g_list_prepend(list, component);
    }
    g_list_free_full(*components, FreeComponent);
    *components = g_list_reverse(list);
    return CDS_SUCCESS;
}

// The text is already allocated for us, so it is stored directly instead of going through Replace,
// which would copy it again.
void ReplaceLocalized(char **field, xmlNode *node, const char *locale)
{
    g_free(*field);
    *field = CdsXmlGetLocalizedText(node, locale);
}

CdsResult ReadBulletinChild(CdsLogFunc log, xmlNode *child, const CdsVersion *schemaVersion,
                            const char *locale, CdsBulletin *bulletin)
{
    // Elements with other names are ignored and count as success, so additional elements do not
    // make a bulletin invalid.
    if (Named(child, "id")) {
        Replace(&bulletin->id, CdsXmlGetText(child));
    } else if (Named(child, "summary")) {
        ReplaceLocalized(&bulletin->summary, child, locale);
    } else if (Named(child, "severity")) {
        Replace(&bulletin->severity, CdsXmlGetText(child));
    } else if (Named(child, "category")) {
        Replace(&bulletin->category, CdsXmlGetText(child));
    } else if (Named(child, "description")) {
        ReplaceLocalized(&bulletin->description, child, locale);
    } else if (Named(child, "websiteURL")) {
        ReplaceLocalized(&bulletin->websiteURL, child, locale);
    } else if (Named(child, "productList")) {
        return ReadProductList(child, &bulletin->products);
    } else if (Named(child, "componentList")) {
        // Components belong to the location record, which CdsBulletin_Parse must have allocated
        // before any child is read.
        return ReadComponentList(log, child, schemaVersion, &bulletin->location->components);
    }
    return CDS_SUCCESS;
}

CdsResult CheckBulletin(CdsLogFunc log, const CdsBulletin *b)
{
    const char *id = b->id;
    // As in CheckComponent, the ID is tested first because the later messages print it. Severity,
    // category, websiteURL and the component list may be missing.
    bool bad = Fails(log, Missing(id), "No ID for bulletin") ||
               Fails(log, Missing(b->summary), "No summary for bulletin %s", id) ||
               Fails(log, Missing(b->description), "No description for bulletin %s", id) ||
               Fails(log, b->products == NULL, "No products for bulletin %s", id);
    return bad ? CDS_BULLETIN_XML_ERROR : CDS_SUCCESS;
}

// Runs after all children are read and checked, when the component list can no longer be replaced.
void LinkComponents(CdsBulletin *bulletin)
{
    // Summed in 64 bits. Two components of 3000000000 bytes give 6000000000, which is stored as
    // 4294967295.
    uint64 total = 0;
    bulletin->componentCount = 0;
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        CdsComponent *component = (CdsComponent *)l->data;
        // A pointer back without ownership: CdsComponent_Free leaves it alone, and it is valid as
        // long as the bulletin exists.
        component->bulletin = bulletin;
        bulletin->componentCount++;
        total += component->packedSize;
    }
    // Saturated: a sum that wrapped would read as less than one of its components.
    bulletin->totalSize = total > UINT32_MAX ? UINT32_MAX : (uint32)total;
}

// The document ------------------------------------------------------------------------------

}  // namespace

// No network, no DTD loading, no entity substitution: the file comes from a repository. Read
// from memory so that a compressed file is not inflated behind the bounded decompression.
xmlDoc *CdsXmlReadFile(const char *path)
{
    gchar *bytes = NULL;
    gsize length = 0;
    // xmlReadMemory takes the length as an int, so a larger file is refused before the cast below
    // could change its value. A file that cannot be read gives NULL as well; g_free accepts the
    // NULL left in bytes.
    if (path == NULL || !g_file_get_contents(path, &bytes, &length, NULL) || length > INT_MAX) {
        g_free(bytes);
        return NULL;
    }
    // Returns NULL for text that is not well-formed; the parser's own messages are suppressed. The
    // caller releases the document with xmlFreeDoc.
    xmlDoc *doc = xmlReadMemory(bytes, (int)length, path, NULL,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    g_free(bytes);
    return doc;
}

namespace {

CdsResult CheckSchema(CdsLogFunc log, const char *path, xmlNode *root, CdsVersion **schema)
{
    // A document without a root element is handled together with a wrong root name, so root can be
    // used below.
    if (root == NULL || strcmp((const char *)root->name, kRootName) != 0) {
        CdsClientLog(log, CDS_LOG_ERROR,
                     "Bulletin file %s contains invalid top node %s, expected %s", path,
                     root != NULL ? (const char *)root->name : "(none)", kRootName);
        return CDS_BULLETIN_XML_ERROR;
    }
    *schema = CdsXmlGetVersionChild(root, "version");
    // NULL covers a root without a version child as well as a version that could not be parsed.
    if (*schema == NULL) {
        CdsClientLog(log, CDS_LOG_ERROR, "Bulletin file %s contains no version for %s", path,
                     kRootName);
        return CDS_INVALID_SCHEMA_VERSION_ERROR;
    }
    // On a version out of range *schema stays set, because the message needs it. The caller
    // therefore frees it on failure too.
    if (!CdsVersion_InRange(*schema, &kSchemaMin, &kSchemaMax, CDS_VERSION_ALL)) {
        // Named strings keep the text alive for the c_str() pointers in the call below.
        std::string found = CdsVersion_ToString(*schema);
        std::string min = CdsVersion_ToString(&kSchemaMin);
        std::string max = CdsVersion_ToString(&kSchemaMax);
        CdsClientLog(log, CDS_LOG_ERROR,
                     "Bulletin file %s version %s is not valid (min: %s, max: %s)", path,
                     found.c_str(), min.c_str(), max.c_str());
        return CDS_INVALID_SCHEMA_VERSION_ERROR;
    }
    return CDS_SUCCESS;
}

// The next node after node in document order below root, not entering node itself.
xmlNode *NextOutside(xmlNode *node, const xmlNode *root)
{
    // Climbs until an ancestor has a next sibling. After the last bulletin of a list this is the
    // element following the list; arriving at root means that the walk is finished and gives NULL.
    while (node != NULL && node != root && node->next == NULL) {
        node = node->parent;
    }
    return node == NULL || node == root ? NULL : node->next;
}

// Every bulletin element below root, depth first; the inside of a bulletin is not searched.
GList *ReadBulletins(CdsLogFunc log, xmlNode *root, const CdsVersion *schema, const char *locale)
{
    GList *bulletins = NULL;
    // The walk uses the tree's own links instead of recursion, so the nesting depth of the
    // document costs no stack.
    xmlNode *node = root->children;
    while (node != NULL) {
        if (Named(node, "bulletin")) {
            CdsBulletin *bulletin;
            // A bulletin that fails is left out and the walk goes on, so one bad entry does not
            // hide the others.
            if (CdsBulletin_Parse(log, node, schema, locale, &bulletin) == CDS_SUCCESS) {
                bulletins = g_list_prepend(bulletins, bulletin);
            }
        } else if (node->type == XML_ELEMENT_NODE && node->children != NULL) {
            // Other elements are entered, so bulletins are found at any depth. The continue skips
            // the step to the next node, which would otherwise pass over the children.
            node = node->children;
            continue;
        }
        node = NextOutside(node, root);
    }
    return g_list_reverse(bulletins);
}

}  // namespace

// Element reading ---------------------------------------------------------------------------

const char *CdsXmlGetText(xmlNode *node)
{
    // Looks at the first child alone and accepts plain text. An element that begins with another
    // element, a comment or a CDATA section gives NULL, as does an empty one.
    xmlNode *text = node != NULL ? node->children : NULL;
    if (text == NULL || text->type != XML_TEXT_NODE || text->content == NULL) {
        return NULL;
    }
    const char *content = (const char *)text->content;
    size_t length = strlen(content);
    if (length > 0 &&
        (isspace((unsigned char)content[0]) || isspace((unsigned char)content[length - 1]))) {
        // Set anew rather than edited: short and blank texts may be shared by the document.
        char *trimmed = g_strstrip(g_strdup(content));
        // The trimmed text is put back into the document, so the result can be returned without an
        // allocation. It belongs to the document and ends with it; callers that keep it make a
        // copy. A blank text becomes an empty string, not NULL.
        xmlNodeSetContent(text, BAD_CAST trimmed);
        g_free(trimmed);
    }
    return (const char *)text->content;
}

char *CdsXmlGetLocalizedText(xmlNode *node, const char *locale)
{
    // The element's children are named after locales. The attributes that control the choice,
    // default and datatype, are on the element itself.
    xmlNode *chosen = ChooseLocaleChild(node, locale);
    char *datatype = Attribute(node, "datatype");
    char *value = NULL;
    if (chosen == NULL) {
        // No text.
    } else if (datatype == NULL || strcmp(datatype, "plaintext") == 0) {
        // Copied, because CdsXmlGetText returns memory of the document, while this function's
        // result is released by the caller with g_free.
        value = g_strdup(CdsXmlGetText(chosen));
    } else if (strcmp(datatype, "xhtml") == 0) {
        // Keeps the markup of the first element inside the locale's child; text around that
        // element is dropped. For any other datatype value stays NULL, so a required field then
        // fails CheckBulletin.
        value = WriteOut(CdsXmlFirstElementChild(chosen));
    }
    g_free(datatype);
    return value;
}

xmlNode *CdsXmlFirstElementChild(xmlNode *node)
{
    // Skips the white space and comments that usually stand before the first element. A NULL node
    // gives NULL, so results can be chained.
    xmlNode *child = node != NULL ? node->children : NULL;
    while (child != NULL && child->type != XML_ELEMENT_NODE) {
        child = child->next;
    }
    return child;
}

// The first child with this name decides, even if its text does not parse. The caller releases the
// version with CdsVersion_Free.
CdsVersion *CdsXmlGetVersionChild(xmlNode *node, const char *name)
{
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (Named(child, name)) {
            return CdsVersion_Parse(CdsXmlGetText(child), NULL);
        }
    }
    return NULL;
}

// Records -----------------------------------------------------------------------------------

CdsResult CdsProductSpec_Parse(xmlNode *node, CdsProductSpec **out)
{
    CdsProductSpec *spec = g_new0(CdsProductSpec, 1);
    for (xmlNode *child = node->children; child != NULL; child = child->next) {
        if (Named(child, "productId")) {
            Replace(&spec->productId, CdsXmlGetText(child));
        } else if (Named(child, "version")) {
            // A repeated version element replaces the earlier one, which has to be freed first as
            // it is not a string that Replace could handle.
            CdsVersion_Free(spec->version);
            spec->version = CdsVersion_Parse(CdsXmlGetText(child), NULL);
        } else if (Named(child, "arch")) {
            Replace(&spec->arch, CdsXmlGetText(child));
        } else if (Named(child, "buildNumber")) {
            spec->build = ReadDecimal(CdsXmlGetText(child));
        }
    }
    // Version and architecture are required; the product ID may be NULL and the build stays 0 if
    // it is not given.
    if (spec->version == NULL || spec->arch == NULL) {
        CdsProductSpec_Free(spec);
        spec = NULL;
    }
    *out = spec;
    return spec != NULL ? CDS_SUCCESS : CDS_BULLETIN_XML_ERROR;
}

CdsResult CdsBulletin_Parse(CdsLogFunc log, xmlNode *node, const CdsVersion *schemaVersion,
                            const char *locale, CdsBulletin **out)
{
    CdsBulletin *bulletin = g_new0(CdsBulletin, 1);
    // Allocated before the children are read, since a componentList writes straight into it.
    bulletin->location = g_new0(CdsLocation, 1);
    CdsResult result = CDS_SUCCESS;
    for (xmlNode *child = node->children; child != NULL && result == CDS_SUCCESS;
         child = child->next) {
        result = ReadBulletinChild(log, child, schemaVersion, locale, bulletin);
    }
    if (result == CDS_SUCCESS) {
        result = CheckBulletin(log, bulletin);
    }
    if (result != CDS_SUCCESS) {
        // Also frees the products and components read before the failure; *out then becomes NULL.
        CdsBulletin_Free(bulletin);
        bulletin = NULL;
    } else {
        LinkComponents(bulletin);
    }
    *out = bulletin;
    return result;
}

CdsResult CdsBulletin_ParseFile(CdsLogFunc log, const char *path, const char *locale,
                                GList **bulletins)
{
    // The one error that leaves the output untouched, as there is none. For the other failures the
    // caller finds an empty list.
    if (bulletins == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    *bulletins = NULL;
    xmlDoc *doc = CdsXmlReadFile(path);
    if (doc == NULL) {
        return CDS_BULLETIN_XML_ERROR;
    }
    // The root is passed on even if it is NULL; CheckSchema reports that case.
    xmlNode *root = xmlDocGetRootElement(doc);
    CdsVersion *schema = NULL;
    CdsResult result = CheckSchema(log, path, root, &schema);
    // Success means that the file could be read and has a supported schema. The list may still be
    // empty if the file holds no valid bulletin.
    if (result == CDS_SUCCESS) {
        *bulletins = ReadBulletins(log, root, schema, locale);
    }
    CdsVersion_Free(schema);
    // The bulletins hold copies of the text they took, so they stay usable after this. The caller
    // frees each of them with CdsBulletin_Free.
    xmlFreeDoc(doc);
    return result;
}

void CdsProductSpec_Free(CdsProductSpec *spec)
{
    // NULL is accepted here and in the other free functions below, so partly built records can be
    // released without testing their members.
    if (spec == NULL) {
        return;
    }
    g_free(spec->productId);
    CdsVersion_Free(spec->version);
    g_free(spec->arch);
    g_free(spec);
}

void CdsInstallKey_Free(CdsInstallKey *key)
{
    if (key == NULL) {
        return;
    }
    // Goes through the same table as the reader, so the strings it stored are released here
    // without naming them again.
    for (const KeyField &field : kKeyFields) {
        g_free(*(char **)((char *)key + field.offset));
    }
    g_free(key);
}

void CdsComponent_Free(CdsComponent *component)
{
    if (component == NULL) {
        return;
    }
    // Members that were not read are NULL from g_new0, which g_free ignores. payloadDir is not set
    // by the parser but is owned by the component all the same.
    g_free(component->id);
    g_free(component->payload);
    g_free(component->contentType);
    g_free(component->format);
    g_free(component->remotePath);
    g_free(component->payloadDir);
    g_free(component->checksum);
    CdsProductSpec_Free(component->product);
    CdsInstallKey_Free(component->installKey);
    g_free(component);
}

void CdsBulletin_Free(CdsBulletin *bulletin)
{
    if (bulletin == NULL) {
        return;
    }
    g_free(bulletin->id);
    g_free(bulletin->summary);
    g_free(bulletin->severity);
    g_free(bulletin->category);
    g_free(bulletin->description);
    g_free(bulletin->websiteURL);
    g_list_free_full(bulletin->products, FreeProduct);
    // The location owns the component list, so the components are freed with it and before the
    // record that holds them.
    if (bulletin->location != NULL) {
        g_free(bulletin->location->metadataDir);
        g_free(bulletin->location->baseURL);
        g_list_free_full(bulletin->location->components, FreeComponent);
        g_free(bulletin->location);
    }
    g_free(bulletin);
}
