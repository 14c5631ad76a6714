// Reading "DiskDescriptor.xml" with libxml2: no network, no entity expansion, no output.
#include "parallelsXml.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "str.h"
#include "strutil.h"
#include "utilMem.h"

namespace {

// Turns a bundle's descriptor into a ParallelsDiskDescriptor and answers questions about it.
// ParallelsParserRead loads the document and runs ReadParameters, ReadSnapshots and ReadStorages
// in turn, each only if the one before succeeded; they fill the same descriptor, which is freed
// whole on failure. The texts are copied, so the result does not depend on the XML document.
// ParallelsParserGetLinkInfo then follows one snapshot's images across the disk, and
// ParallelsParserGetParent goes from a snapshot to the image file of its parent.
void IgnoreXmlError(void *, const char *, ...) {}

// Logs through the caller's prefix; silent without one.
struct ParseLog {
    const char *prefix;
    // The format is argument 2 for the check because the object itself counts as argument 1.
    void operator()(const char *format, ...) const PRINTF_DECL(2, 3)
    {
        if (prefix == NULL) {
            return;
        }
        va_list args;
        va_start(args, format);
        // Formatted first and then logged through "%s", so percent signs in text from the
        // descriptor are not taken for format directives.
        char *text = Str_Vasprintf(NULL, format, args);
        va_end(args);
        Log("%s: %s", prefix, text != NULL ? text : "");
        free(text);
    }
};

// The text of an element's first child; false for an element without text there (an
// entity left unexpanded has none).
bool ElementText(xmlNodePtr element, std::string *text)
{
    xmlNodePtr child = element->children;
    // Only the first child is looked at: "ab", a comment and "cd" in one element give "ab". An
    // empty element has no child and gives false.
    if (child == NULL || child->content == NULL || child->content[0] == '\0') {
        return false;
    }
    *text = (const char *)child->content;
    return true;
}

// The first child element of that exact name; NULL without one.
xmlNodePtr Child(xmlNodePtr parent, const char *name)
{
    // Looks at direct children only. The type test passes over the white space and comments
    // between elements.
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, (const xmlChar *)name)) {
            return c;
        }
    }
    return NULL;
}

// The text of a child element that has content.
bool ChildText(xmlNodePtr parent, const char *name, std::string *text)
{
    xmlNodePtr c = Child(parent, name);
    return c != NULL && ElementText(c, text);
}

// *value stays untouched when the element is missing or empty, so what the caller put there
// beforehand remains.
bool ChildNumber(xmlNodePtr parent, const char *name, uint32 *value)
{
    std::string text;
    if (!ChildText(parent, name, &text)) {
        return false;
    }
    StrUtil_StrToUint(value, text.c_str());  // the number stands even with text behind it
    return true;
}

// The result points into the caller's string and is valid only as long as that string is.
const char *OrMissing(bool present, const std::string &text)
{
    return present ? text.c_str() : "[missing]";
}

std::string NumberOrMissing(bool present, uint32 value)
{
    return present ? std::to_string(value) : "[missing]";
}

// A path that cannot be evaluated and a path without matches both give an empty list.
std::vector<xmlNodePtr> Find(xmlXPathContextPtr context, const char *path)
{
    std::vector<xmlNodePtr> nodes;
    xmlXPathObjectPtr result = xmlXPathEval((const xmlChar *)path, context);
    if (result != NULL && result->nodesetval != NULL) {
        for (int i = 0; i < result->nodesetval->nodeNr; i++) {
            nodes.push_back(result->nodesetval->nodeTab[i]);
        }
    }
    // Frees the result set but not the nodes, which belong to the document; the returned pointers
    // hold until xmlFreeDoc.
    xmlXPathFreeObject(result);
    return nodes;
}

char *Dup(const std::string &s)
{
    return Util_SafeStrdup(s.c_str());
}

void FreeImages(ParallelsImage *image)
{
    while (image != NULL) {
        // Read before the image is freed, as the link lies inside it.
        ParallelsImage *next = image->next;
        free(image->guid);
        free(image->type);
        free(image->flags);
        free(image->file);
        free(image);
        image = next;
    }
}

ParallelsParserResult ReadParameters(xmlXPathContextPtr context, const ParseLog &log,
                                     ParallelsDiskDescriptor *d)
{
    // Only the first match is used; further Disk_Parameters elements are ignored.
    std::vector<xmlNodePtr> found = Find(context, "//Disk_Parameters");
    if (found.empty()) {
        log("XPath expression failed: //Disk_Parameters\n");
        // A code of its own, which lets a caller tell a descriptor without parameters from one
        // that is refused for its content.
        return PARALLELS_PARSER_NO_PARAMETERS;
    }
    ChildNumber(found[0], "Disk_size", &d->diskSize);
    ChildNumber(found[0], "Cylinders", &d->cylinders);
    ChildNumber(found[0], "Heads", &d->heads);
    ChildNumber(found[0], "Sectors", &d->sectors);
    // Not among the values tested below, so a descriptor without it is accepted and keeps the
    // preset 0.
    ChildNumber(found[0], "Padding", &d->padding);
    if (d->diskSize == PARALLELS_UNSET || d->cylinders == PARALLELS_UNSET ||
        d->heads == PARALLELS_UNSET || d->sectors == PARALLELS_UNSET) {
        log("DiskParameters node is missing one or more expected values\n");
        log("DiskParams diskSize=%u, c/h/s=%u/%u/%u\n", d->diskSize, d->cylinders, d->heads,
            d->sectors);
        return PARALLELS_PARSER_REFUSED;
    }
    log("Parsed DiskParameters: diskSize=%u, c/h/s=%u/%u/%u\n", d->diskSize, d->cylinders, d->heads,
        d->sectors);
    return PARALLELS_PARSER_OK;
}

// Fills a map from each snapshot's GUID to its parent's, which ParallelsParserGetParent searches
// later. At least one snapshot is required.
ParallelsParserResult ReadSnapshots(xmlXPathContextPtr context, const ParseLog &log,
                                    ParallelsDiskDescriptor *d)
{
    for (xmlNodePtr shot : Find(context, "//Snapshots/Shot")) {
        std::string guid, parent;
        bool hasGuid = ChildText(shot, "GUID", &guid);
        bool hasParent = ChildText(shot, "ParentGUID", &parent);
        if (!hasGuid || !hasParent) {
            log("Snapshot/Shot node has missing guid and/or parentGuid value\n");
            log("GUID=%s, ParentGUID=%s\n", OrMissing(hasGuid, guid), OrMissing(hasParent, parent));
            return PARALLELS_PARSER_REFUSED;
        }
        log("Parsed Snapshot/Shot node, GUID=%s\n", guid.c_str());
        log("Parsed Snapshot/Shot node, ParentGUID=%s\n", parent.c_str());
        // emplace does not replace an existing entry, so a GUID listed twice is refused, even with
        // the same parent both times.
        if (!d->snapshots.emplace(guid, parent).second) {
            log("GUID %s listed with multiple parents\n", guid.c_str());
            return PARALLELS_PARSER_REFUSED;
        }
    }
    if (d->snapshots.empty()) {
        log("descriptor contains no valid Snapshot/Shot nodes\n");
        return PARALLELS_PARSER_REFUSED;
    }
    return PARALLELS_PARSER_OK;
}

ParallelsParserResult ReadImage(xmlNodePtr node, const ParseLog &log, const char *fileDir,
                                ParallelsStorage *s)
{
    std::string guid, type, file, flags;
    bool hasGuid = ChildText(node, "GUID", &guid);
    bool hasType = ChildText(node, "Type", &type);
    bool hasFile = ChildText(node, "File", &file);
    // With the directory "/d", "x.hds" becomes "/d/x.hds", while a full path stays as it is.
    // Without a directory the name stays as written. ParallelsParserGetLinkInfo compares names in
    // this final form.
    if (hasFile && fileDir != NULL && !File_IsFullPath(file.c_str())) {
        file = std::string(fileDir) + "/" + file;
    }
    if (!hasGuid || !hasType || !hasFile) {
        log("invalid Image node, missing guid, type, and/or File\n");
        log("Image GUID=%s\n", OrMissing(hasGuid, guid));
        log("Image Type=%s\n", OrMissing(hasType, type));
        log("Image File=%s\n", OrMissing(hasFile, file));
        return PARALLELS_PARSER_REFUSED;
    }
    log("Parsed Image node, GUID is %s\n", guid.c_str());
    log("Parsed Image node, Type is %s\n", type.c_str());
    log("Parsed Image node, File is %s\n", file.c_str());
    ParallelsImage *image = (ParallelsImage *)Util_SafeCalloc(1, sizeof *image);
    image->guid = Dup(guid);
    image->type = Dup(type);
    image->file = Dup(file);
    // Flags are optional, so this pointer may be NULL, unlike guid, type and file.
    image->flags = ChildText(node, "Flags", &flags) ? Dup(flags) : NULL;
    // Put at the front, so the list runs opposite to the order in the document.
    image->next = s->images;
    s->images = image;
    return PARALLELS_PARSER_OK;
}

ParallelsParserResult ReadStorage(xmlNodePtr node, const ParseLog &log, const char *fileDir,
                                  ParallelsDiskDescriptor *d)
{
    ParallelsStorage *s = (ParallelsStorage *)Util_SafeCalloc(1, sizeof *s);
    // Linked into the descriptor before anything is read, so that ParallelsParserFree also reaches
    // a storage refused halfway.
    s->next = d->storages;
    d->storages = s;
    // Presence is kept apart from the value because 0 is a valid start and also what the zeroed
    // structure holds.
    bool hasStart = ChildNumber(node, "Start", &s->start);
    bool hasEnd = ChildNumber(node, "End", &s->end);
    bool hasBlockSize = ChildNumber(node, "Blocksize", &s->blockSize);
    for (xmlNodePtr c = node->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, (const xmlChar *)"Image")) {
            ParallelsParserResult result = ReadImage(c, log, fileDir, s);
            if (result != PARALLELS_PARSER_OK) {
                return result;
            }
        }
    }
    if (!hasStart || !hasEnd || !hasBlockSize) {
        log("Storage node missing start, end, and/or blocksize value\n");
        log("Start=%s, End=%s, Blocksize=%s\n", NumberOrMissing(hasStart, s->start).c_str(),
            NumberOrMissing(hasEnd, s->end).c_str(),
            NumberOrMissing(hasBlockSize, s->blockSize).c_str());
        return PARALLELS_PARSER_REFUSED;
    }
    // ReadImage either adds an image or ends the parse, so an empty list means there was no Image
    // element.
    if (s->images == NULL) {
        log("Storage node (start=%u) has no Image subnode\n", s->start);
        return PARALLELS_PARSER_REFUSED;
    }
    return PARALLELS_PARSER_OK;
}

// The first storage that is refused ends the whole parse; there is no partial result.
ParallelsParserResult ReadStorages(xmlXPathContextPtr context, const ParseLog &log,
                                   const char *fileDir, ParallelsDiskDescriptor *d)
{
    for (xmlNodePtr node : Find(context, "//StorageData/Storage")) {
        ParallelsParserResult result = ReadStorage(node, log, fileDir, d);
        if (result != PARALLELS_PARSER_OK) {
            return result;
        }
    }
    if (d->storages == NULL) {
        log("descriptor contains no valid Storage nodes\n");
        return PARALLELS_PARSER_REFUSED;
    }
    return PARALLELS_PARSER_OK;
}

// Compares byte by byte, so GUIDs that differ in case or braces do not match. guid is set in each
// image, because ReadImage refuses one without it.
const ParallelsImage *ImageWithGuid(const ParallelsStorage *s, const char *guid)
{
    for (const ParallelsImage *i = s->images; i != NULL; i = i->next) {
        if (strcmp(i->guid, guid) == 0) {
            return i;
        }
    }
    return NULL;
}

}  // namespace

Bool ParallelsParserLoadLibXml(void)
{
    // The initializer of a static local runs once, on the first call. The handler drops messages
    // that libxml2 would otherwise print to standard error.
    static bool loaded = (xmlInitParser(), xmlSetGenericErrorFunc(NULL, IgnoreXmlError), true);
    return loaded;
}

// *descriptor is set only on success and then belongs to the caller, who releases it with
// ParallelsParserFree. A NULL logPrefix keeps the parse silent.
ParallelsParserResult ParallelsParserRead(const char *xmlPath, const char *logPrefix,
                                          const char *fileDir, ParallelsDiskDescriptor **descriptor)
{
    *descriptor = NULL;
    ParseLog log{logPrefix};
    if (!ParallelsParserLoadLibXml()) {
        return PARALLELS_PARSER_REFUSED;
    }
    // PARALLELS_UNSET marks the four required parameters as not yet read; ReadParameters refuses
    // the descriptor if one of them still holds it.
    ParallelsDiskDescriptor *d = new ParallelsDiskDescriptor{PARALLELS_UNSET, PARALLELS_UNSET,
                                                             PARALLELS_UNSET, PARALLELS_UNSET, 0,
                                                             {}, NULL};
    // No network, no external entities, no DTD: the descriptor is outside input.
    xmlDocPtr doc = xmlReadFile(xmlPath, NULL,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlXPathContextPtr context = doc != NULL ? xmlXPathNewContext(doc) : NULL;
    // Stands when the document cannot be read or the context cannot be made, since no reader runs
    // then.
    ParallelsParserResult result = PARALLELS_PARSER_REFUSED;
    if (doc == NULL) {
        log("Unable to parse descriptor file '%s'\n", xmlPath);
    } else if (context != NULL) {
        result = ReadParameters(context, log, d);
    }
    if (result == PARALLELS_PARSER_OK) {
        result = ReadSnapshots(context, log, d);
    }
    if (result == PARALLELS_PARSER_OK) {
        result = ReadStorages(context, log, fileDir, d);
    }
    // The context refers to the document and so goes first; both calls accept NULL.
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    if (result != PARALLELS_PARSER_OK) {
        ParallelsParserFree(d);
        return result;
    }
    *descriptor = d;
    return PARALLELS_PARSER_OK;
}

// Image files keep the names the descriptor gives them, and the reason for a failure is lost in
// the FALSE.
Bool ParallelsParserParse(const char *xmlPath, ParallelsDiskDescriptor **descriptor)
{
    return ParallelsParserRead(xmlPath, NULL, NULL, descriptor) == PARALLELS_PARSER_OK;
}

void ParallelsParserFree(ParallelsDiskDescriptor *descriptor)
{
    if (descriptor == NULL) {
        return;
    }
    for (ParallelsStorage *s = descriptor->storages; s != NULL;) {
        ParallelsStorage *next = s->next;
        FreeImages(s->images);
        free(s);
        s = next;
    }
    // The descriptor comes from new and holds a C++ map, so it needs delete; storages and images
    // come from calloc and need free.
    delete descriptor;
}

void ParallelsLinkInfoFree(ParallelsLinkInfo *list)
{
    while (list != NULL) {
        ParallelsLinkInfo *next = list->next;
        free(list->guid);
        free(list->type);
        free(list->flags);
        free(list->file);
        free(list);
        list = next;
    }
}

// The walk over the disk stops at a storage that would not advance it, and takes at most
// as many steps as there are storages.
Bool ParallelsParserGetLinkInfo(const ParallelsDiskDescriptor *descriptor, const char *fileName,
                                ParallelsLinkInfo **list, uint32 *count)
{
    *list = NULL;
    *count = 0;
    const char *guid = NULL;
    uint32 storageCount = 0;
    // Goes on after the GUID is found, because the count of all storages limits the walk below.
    // The first image with this file name decides the GUID.
    for (const ParallelsStorage *s = descriptor->storages; s != NULL; s = s->next) {
        storageCount++;
        for (const ParallelsImage *i = s->images; i != NULL && guid == NULL; i = i->next) {
            if (strcmp(i->file, fileName) == 0) {
                guid = i->guid;
            }
        }
    }
    if (guid == NULL) {
        return FALSE;
    }
    // Points to the link to be filled next, so entries are appended in disk order without a search
    // for the end.
    ParallelsLinkInfo **tail = list;
    // Steps from the end of one storage to the start of the next: storages 0 to 1000 and 1000 to
    // 2500 on a disk of 2500 give two entries. The order of the storage list does not matter.
    for (uint32 a = 0; a < descriptor->diskSize;) {
        const ParallelsStorage *s = descriptor->storages;
        while (s != NULL && s->start != a) {
            s = s->next;
        }
        const ParallelsImage *image = s != NULL ? ImageWithGuid(s, guid) : NULL;
        // Refuses a gap, a storage without an image of this snapshot, and a storage that ends
        // where it starts or before. The entries built so far are freed, so the caller never gets
        // part of a disk.
        if (image == NULL || s->end <= s->start || *count >= storageCount) {
            ParallelsLinkInfoFree(*list);
            *list = NULL;
            *count = 0;
            return FALSE;
        }
        ParallelsLinkInfo *info = (ParallelsLinkInfo *)Util_SafeCalloc(1, sizeof *info);
        // Copies, so the list may outlive the descriptor; ParallelsLinkInfoFree releases them.
        info->guid = Util_SafeStrdup(image->guid);
        info->type = Util_SafeStrdup(image->type);
        info->flags = image->flags != NULL ? Util_SafeStrdup(image->flags) : NULL;
        info->file = Util_SafeStrdup(image->file);
        info->start = s->start;
        info->end = s->end;
        info->blockSize = s->blockSize;
        *tail = info;
        tail = &info->next;
        (*count)++;
        a = s->end;
    }
    // A disk of size 0 has no storage to name the image by.
    return *count != 0;
}

// TRUE with *parentFile NULL means a snapshot without a parent. FALSE means that the GUID is
// unknown or that no storage has an image of the parent.
Bool ParallelsParserGetParent(const ParallelsDiskDescriptor *descriptor, const char *guid,
                              char **parentFile)
{
    *parentFile = NULL;
    auto shot = descriptor->snapshots.find(guid);
    if (shot == descriptor->snapshots.end()) {
        return FALSE;
    }
    if (shot->second == PARALLELS_NO_PARENT_GUID) {
        return TRUE;
    }
    // The first storage with an image of the parent decides, so on a split disk the answer names
    // one of the parent's files. The caller owns the copy.
    for (const ParallelsStorage *s = descriptor->storages; s != NULL; s = s->next) {
        const ParallelsImage *image = ImageWithGuid(s, shot->second.c_str());
        if (image != NULL) {
            *parentFile = Util_SafeStrdup(image->file);
            return TRUE;
        }
    }
    return FALSE;
}
