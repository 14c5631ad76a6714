// Reading "DiskDescriptor.xml" with libxml2: no network, no entity expansion, no output.
#include "parallelsXml.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "strutil.h"
#include "utilMem.h"

namespace {

void IgnoreXmlError(void *, const char *, ...) {}

// The text of an element's first child, or "" when it has none.
std::string ElementText(xmlNodePtr element)
{
    xmlNodePtr child = element->children;
    if (child == NULL || child->content == NULL) {
        return "";
    }
    return (const char *)child->content;
}

// The first child element of that exact name; NULL without one.
xmlNodePtr Child(xmlNodePtr parent, const char *name)
{
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, (const xmlChar *)name)) {
            return c;
        }
    }
    return NULL;
}

// A present, non-empty child's text.
bool ChildText(xmlNodePtr parent, const char *name, std::string *text)
{
    xmlNodePtr c = Child(parent, name);
    if (c == NULL) {
        return false;
    }
    *text = ElementText(c);
    return !text->empty();
}

bool ChildNumber(xmlNodePtr parent, const char *name, uint32 *value)
{
    std::string text;
    if (!ChildText(parent, name, &text)) {
        return false;
    }
    StrUtil_StrToUint(value, text.c_str());  // the number stands even with text behind it
    return true;
}

std::vector<xmlNodePtr> Find(xmlXPathContextPtr context, const char *path)
{
    std::vector<xmlNodePtr> nodes;
    xmlXPathObjectPtr result = xmlXPathEval((const xmlChar *)path, context);
    if (result != NULL && result->nodesetval != NULL) {
        for (int i = 0; i < result->nodesetval->nodeNr; i++) {
            nodes.push_back(result->nodesetval->nodeTab[i]);
        }
    }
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
        ParallelsImage *next = image->next;
        free(image->guid);
        free(image->type);
        free(image->flags);
        free(image->file);
        free(image);
        image = next;
    }
}

bool ReadParameters(xmlXPathContextPtr context, ParallelsDiskDescriptor *d)
{
    std::vector<xmlNodePtr> found = Find(context, "//Disk_Parameters");
    if (found.empty()) {
        return false;
    }
    ChildNumber(found[0], "Disk_size", &d->diskSize);
    ChildNumber(found[0], "Cylinders", &d->cylinders);
    ChildNumber(found[0], "Heads", &d->heads);
    ChildNumber(found[0], "Sectors", &d->sectors);
    ChildNumber(found[0], "Padding", &d->padding);
    return d->diskSize != PARALLELS_UNSET && d->cylinders != PARALLELS_UNSET &&
           d->heads != PARALLELS_UNSET && d->sectors != PARALLELS_UNSET;
}

bool ReadSnapshots(xmlXPathContextPtr context, ParallelsDiskDescriptor *d)
{
    for (xmlNodePtr shot : Find(context, "//Snapshots/Shot")) {
        std::string guid, parent;
        if (!ChildText(shot, "GUID", &guid) || !ChildText(shot, "ParentGUID", &parent) ||
            !d->snapshots.emplace(guid, parent).second) {
            return false;
        }
    }
    return !d->snapshots.empty();
}

bool ReadStorage(xmlNodePtr node, ParallelsDiskDescriptor *d)
{
    ParallelsStorage *s = (ParallelsStorage *)Util_SafeCalloc(1, sizeof *s);
    s->next = d->storages;
    d->storages = s;
    if (!ChildNumber(node, "Start", &s->start) || !ChildNumber(node, "End", &s->end) ||
        !ChildNumber(node, "Blocksize", &s->blockSize)) {
        return false;
    }
    for (xmlNodePtr c = node->children; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, (const xmlChar *)"Image")) {
            continue;
        }
        std::string guid, type, file, flags;
        if (!ChildText(c, "GUID", &guid) || !ChildText(c, "Type", &type) ||
            !ChildText(c, "File", &file)) {
            return false;
        }
        ParallelsImage *image = (ParallelsImage *)Util_SafeCalloc(1, sizeof *image);
        image->guid = Dup(guid);
        image->type = Dup(type);
        image->file = Dup(file);
        image->flags = ChildText(c, "Flags", &flags) ? Dup(flags) : NULL;
        image->next = s->images;
        s->images = image;
    }
    return s->images != NULL;
}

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
    static bool loaded = (xmlInitParser(), xmlSetGenericErrorFunc(NULL, IgnoreXmlError), true);
    return loaded;
}

Bool ParallelsParserParse(const char *xmlPath, ParallelsDiskDescriptor **descriptor)
{
    *descriptor = NULL;
    if (!ParallelsParserLoadLibXml()) {
        return FALSE;
    }
    ParallelsDiskDescriptor *d = new ParallelsDiskDescriptor{PARALLELS_UNSET, PARALLELS_UNSET,
                                                             PARALLELS_UNSET, PARALLELS_UNSET, 0,
                                                             {}, NULL};
    xmlDocPtr doc = xmlReadFile(xmlPath, NULL,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlXPathContextPtr context = doc != NULL ? xmlXPathNewContext(doc) : NULL;
    bool ok = context != NULL && ReadParameters(context, d) && ReadSnapshots(context, d);
    if (ok) {
        std::vector<xmlNodePtr> storages = Find(context, "//StorageData/Storage");
        ok = !storages.empty();
        for (size_t i = 0; ok && i < storages.size(); i++) {
            ok = ReadStorage(storages[i], d);
        }
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    if (!ok) {
        ParallelsParserFree(d);
        return FALSE;
    }
    *descriptor = d;
    return TRUE;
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
    ParallelsLinkInfo **tail = list;
    for (uint32 a = 0; a < descriptor->diskSize;) {
        const ParallelsStorage *s = descriptor->storages;
        while (s != NULL && s->start != a) {
            s = s->next;
        }
        const ParallelsImage *image = s != NULL ? ImageWithGuid(s, guid) : NULL;
        if (image == NULL || s->end <= s->start || *count >= storageCount) {
            ParallelsLinkInfoFree(*list);
            *list = NULL;
            *count = 0;
            return FALSE;
        }
        ParallelsLinkInfo *info = (ParallelsLinkInfo *)Util_SafeCalloc(1, sizeof *info);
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
    for (const ParallelsStorage *s = descriptor->storages; s != NULL; s = s->next) {
        const ParallelsImage *image = ImageWithGuid(s, shot->second.c_str());
        if (image != NULL) {
            *parentFile = Util_SafeStrdup(image->file);
            return TRUE;
        }
    }
    return FALSE;
}
