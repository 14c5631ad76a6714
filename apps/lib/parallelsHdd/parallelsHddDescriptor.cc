#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <string.h>

#include <memory>
#include <optional>

#include "file.h"
#include "log.h"
#include "parallelsHddInt.h"
#include "strutil.h"

namespace {

const uint32 kMissing = 0xFFFFFFFFu;

typedef std::optional<std::string> Text;

bool IsElement(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// The text of the element's first child; an element without children has none.
Text ElementText(xmlNodePtr element)
{
    if (element->children == NULL) {
        return std::nullopt;
    }
    xmlChar *content = xmlNodeGetContent(element->children);
    if (content == NULL) {
        return std::nullopt;
    }
    std::string text((const char *)content);
    xmlFree(content);
    return text;
}

Text ChildText(xmlNodePtr parent, const char *name)
{
    for (xmlNodePtr child = parent->children; child != NULL; child = child->next) {
        if (IsElement(child, name)) {
            return ElementText(child);
        }
    }
    return std::nullopt;
}

// A number whose base follows its prefix; a value that does not parse wholly keeps what its
// leading part gives.
void ReadNumber(xmlNodePtr element, uint32 *value)
{
    Text text = ElementText(element);
    if (text) {
        StrUtil_StrToUint(value, text->c_str());
    }
}

const char *OrMissing(const Text &text)
{
    return text ? text->c_str() : "[missing]";
}

std::string NumberOrMissing(uint32 value)
{
    return value == kMissing ? "[missing]" : std::to_string(value);
}

struct XPathResult {
    xmlXPathObjectPtr object;
    ~XPathResult() { xmlXPathFreeObject(object); }
    int Count() const
    {
        return object != NULL && object->nodesetval != NULL ? object->nodesetval->nodeNr : -1;
    }
    xmlNodePtr Node(int i) const { return object->nodesetval->nodeTab[i]; }
};

ParallelsHddResult ReadParameters(xmlXPathContextPtr context, ParallelsHddDescriptor *d)
{
    XPathResult found{xmlXPathEvalExpression(BAD_CAST "//Disk_Parameters", context)};
    if (found.Count() <= 0) {
        Warning("ParallelsHdd: XPath expression failed: //Disk_Parameters\n");
        return PARALLELSHDD_XML_ERROR;
    }
    d->diskSize = d->cylinders = d->heads = d->sectors = kMissing;
    d->padding = 0;
    struct {
        const char *name;
        uint32 *value;
    } fields[] = {{"Disk_size", &d->diskSize},
                  {"Cylinders", &d->cylinders},
                  {"Heads", &d->heads},
                  {"Sectors", &d->sectors},
                  {"Padding", &d->padding}};
    for (xmlNodePtr child = found.Node(0)->children; child != NULL; child = child->next) {
        for (auto &field : fields) {
            if (IsElement(child, field.name)) {
                ReadNumber(child, field.value);
            }
        }
    }
    if (d->diskSize == kMissing || d->cylinders == kMissing || d->heads == kMissing ||
        d->sectors == kMissing) {
        Warning("ParallelsHdd: DiskParameters node is missing one or more expected values\n");
        Warning("ParallelsHdd: DiskParams diskSize=%u, c/h/s=%u/%u/%u\n", d->diskSize, d->cylinders,
                d->heads, d->sectors);
        // The geometry would be 0xFFFFFFFF: nothing sensible can be read.
        return PARALLELSHDD_BAD_IMAGE;
    }
    Log("ParallelsHdd: Parsed DiskParameters: diskSize=%u, c/h/s=%u/%u/%u\n", d->diskSize,
        d->cylinders, d->heads, d->sectors);
    return PARALLELSHDD_SUCCESS;
}

ParallelsHddResult ReadSnapshots(xmlXPathContextPtr context, ParallelsHddDescriptor *d)
{
    XPathResult found{xmlXPathEvalExpression(BAD_CAST "//Snapshots/Shot", context)};
    if (found.Count() < 0) {
        Warning("ParallelsHdd: XPath expression failed: //Snapshot/Shots\n");
        return PARALLELSHDD_XML_ERROR;
    }
    for (int i = 0; i < found.Count(); i++) {
        Text guid = ChildText(found.Node(i), "GUID");
        Text parent = ChildText(found.Node(i), "ParentGUID");
        if (!guid || !parent) {
            Warning(
                "ParallelsHdd: Snapshot/Shot node has missing guid and/or parentGuid "
                "value\n");
            Warning("ParallelsHdd: GUID=%s, ParentGUID=%s\n", OrMissing(guid), OrMissing(parent));
            return PARALLELSHDD_BAD_IMAGE;
        }
        Log("ParallelsHdd: Parsed Snapshot/Shot node, GUID=%s\n", guid->c_str());
        Log("ParallelsHdd: Parsed Snapshot/Shot node, ParentGUID=%s\n", parent->c_str());
        if (!d->parents.emplace(*guid, *parent).second) {
            Warning("ParallelsHdd: GUID %s listed with multiple parents\n", guid->c_str());
            return PARALLELSHDD_BAD_IMAGE;
        }
    }
    if (d->parents.empty()) {
        Warning("ParallelsHdd: descriptor contains no valid Snapshot/Shot nodes\n");
        return PARALLELSHDD_BAD_IMAGE;
    }
    return PARALLELSHDD_SUCCESS;
}

ParallelsHddResult ReadImage(xmlNodePtr node, const char *dir, ParallelsHddStorage *storage)
{
    Text guid = ChildText(node, "GUID");
    Text type = ChildText(node, "Type");
    Text flags = ChildText(node, "Flags");
    Text file = ChildText(node, "File");
    if (file && !File_IsFullPath(file->c_str())) {
        file = std::string(dir) + "/" + *file;
    }
    if (!guid || !type || !file) {
        Warning("ParallelsHdd: invalid Image node, missing guid, type, and/or File\n");
        Warning("ParallelsHdd: Image GUID=%s\n", OrMissing(guid));
        Warning("ParallelsHdd: Image Type=%s\n", OrMissing(type));
        Warning("ParallelsHdd: Image File=%s\n", OrMissing(file));
        return PARALLELSHDD_BAD_IMAGE;
    }
    Log("ParallelsHdd: Parsed Image node, GUID is %s\n", guid->c_str());
    Log("ParallelsHdd: Parsed Image node, Type is %s\n", type->c_str());
    Log("ParallelsHdd: Parsed Image node, File is %s\n", file->c_str());
    ParallelsHddImage image;
    image.guid = *guid;
    image.type = *type;
    image.flags = flags.value_or("");
    image.file = *file;
    storage->images.push_front(image);
    return PARALLELSHDD_SUCCESS;
}

ParallelsHddResult ReadStorage(xmlNodePtr node, const char *dir, ParallelsHddDescriptor *d)
{
    ParallelsHddStorage storage = {kMissing, kMissing, kMissing, {}};
    for (xmlNodePtr child = node->children; child != NULL; child = child->next) {
        if (IsElement(child, "Start")) {
            ReadNumber(child, &storage.start);
        } else if (IsElement(child, "End")) {
            ReadNumber(child, &storage.end);
        } else if (IsElement(child, "Blocksize")) {
            ReadNumber(child, &storage.blocksize);
        } else if (IsElement(child, "Image")) {
            ParallelsHddResult result = ReadImage(child, dir, &storage);
            if (result != PARALLELSHDD_SUCCESS) {
                return result;
            }
        }
    }
    if (storage.start == kMissing || storage.end == kMissing || storage.blocksize == kMissing) {
        Warning("ParallelsHdd: Storage node missing start, end, and/or blocksize value\n");
        Warning("ParallelsHdd: Start=%s, End=%s, Blocksize=%s\n",
                NumberOrMissing(storage.start).c_str(), NumberOrMissing(storage.end).c_str(),
                NumberOrMissing(storage.blocksize).c_str());
        return PARALLELSHDD_BAD_IMAGE;
    }
    if (storage.images.empty()) {
        Warning("ParallelsHdd: Storage node (start=%u) has no Image subnode\n", storage.start);
        return PARALLELSHDD_BAD_IMAGE;
    }
    // An empty or reversed extent would make the chain of extents loop on itself.
    if (storage.end <= storage.start) {
        Warning("ParallelsHdd: Storage node (start=%u) ends at %u\n", storage.start, storage.end);
        return PARALLELSHDD_BAD_IMAGE;
    }
    Log("ParallelsHdd: Parsed StorageNode start=%u, end=%u, blocksize=%u, %d images\n",
        storage.start, storage.end, storage.blocksize, (int)storage.images.size());
    d->storages.push_front(std::move(storage));
    return PARALLELSHDD_SUCCESS;
}

ParallelsHddResult ReadStorages(xmlXPathContextPtr context, const char *dir,
                                ParallelsHddDescriptor *d)
{
    XPathResult found{xmlXPathEvalExpression(BAD_CAST "//StorageData/Storage", context)};
    if (found.Count() < 0) {
        Warning("ParallelsHdd: XPath expression failed: //StorageData/Storage\n");
        return PARALLELSHDD_XML_ERROR;
    }
    for (int i = 0; i < found.Count(); i++) {
        ParallelsHddResult result = ReadStorage(found.Node(i), dir, d);
        if (result != PARALLELSHDD_SUCCESS) {
            return result;
        }
    }
    if (d->storages.empty()) {
        Warning("ParallelsHdd: descriptor contains no valid Storage nodes\n");
        return PARALLELSHDD_BAD_IMAGE;
    }
    Log("Completed parsing of the descriptor for %s\n", dir);
    return PARALLELSHDD_SUCCESS;
}

void LogSummary(const ParallelsHddDescriptor *d)
{
    Log("Disk Parameters\n");
    Log("   diskSize = %u\n", d->diskSize);
    Log("   cylinders = %u\n", d->cylinders);
    Log("   heads = %u\n", d->heads);
    Log("   sectors = %u\n", d->sectors);
    Log("Parent info:\n");
    for (const auto &[guid, parent] : d->parents) {
        Log("   GUID %s has parent %s\n", guid.c_str(), parent.c_str());
    }
    Log("Storage Nodes:\n");
    for (const ParallelsHddStorage &s : d->storages) {
        Log("Storage: starts at %u ends at %u blocksize %u\n", s.start, s.end, s.blocksize);
        for (const ParallelsHddImage &image : s.images) {
            Log("   Image: GUID=%s\n", image.guid.c_str());
            Log("          filename=%s\n", image.file.c_str());
        }
    }
}

void IgnoreXmlError(void *, const char *, ...) {}

}  // namespace

ParallelsHddResult ParallelsHddParseDescriptor(const char *dir, ParallelsHddDescriptor *d)
{
    Log("About to process descriptor %s\n", dir);
    std::string path = std::string(dir) + "/" + PARALLELSHDD_DESCRIPTOR;
    xmlSetGenericErrorFunc(NULL, IgnoreXmlError);
    // No network, no external entities, no DTD: the descriptor is outside input.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadFile(path.c_str(), NULL, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (doc == nullptr) {
        Warning("ParallelsHdd: Unable to parse descriptor file '%s'\n", path.c_str());
        return PARALLELSHDD_BAD_IMAGE;
    }
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(
        xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
    if (context == nullptr) {
        Warning("ParallelsHdd: Unable to create XML XPath context\n");
        return PARALLELSHDD_XML_ERROR;
    }
    ParallelsHddResult result = ReadParameters(context.get(), d);
    if (result == PARALLELSHDD_SUCCESS) {
        result = ReadSnapshots(context.get(), d);
    }
    if (result == PARALLELSHDD_SUCCESS) {
        result = ReadStorages(context.get(), dir, d);
    }
    if (result != PARALLELSHDD_SUCCESS) {
        d->parents.clear();
        return result;
    }
    LogSummary(d);
    return PARALLELSHDD_SUCCESS;
}
