// A bundle's "DiskDescriptor.xml", read by the disk library's reader, as the open needs it:
// image files joined to the bundle folder, each extent checked to advance over the disk.
#include <string.h>

#include "log.h"
#include "parallelsHddInt.h"
#include "parallelsXml.h"

namespace {

// The parents print in GUID order, because a std::map is walked by key, and the storages in the
// order they were stored, which is not the document's.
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

// The parsed storages, in the reader's reverse document order.
ParallelsHddResult TakeStorages(const ParallelsDiskDescriptor *parsed, ParallelsHddDescriptor *d)
{
    for (const ParallelsStorage *s = parsed->storages; s != NULL; s = s->next) {
        // An empty or reversed extent would make the chain of extents loop on itself.
        if (s->end <= s->start) {
            Warning("ParallelsHdd: Storage node (start=%u) ends at %u\n", s->start, s->end);
            return PARALLELSHDD_BAD_IMAGE;
        }
        ParallelsHddStorage storage = {s->start, s->end, s->blockSize, {}};
        for (const ParallelsImage *i = s->images; i != NULL; i = i->next) {
            ParallelsHddImage image;
            image.guid = i->guid;
            image.type = i->type;
            // Absent flags arrive as a null pointer, and assigning null to a std::string is
            // undefined behaviour, hence the test.
            image.flags = i->flags != NULL ? i->flags : "";
            image.file = i->file;
            storage.images.push_back(image);
        }
        d->storages.push_back(std::move(storage));
    }
    return PARALLELSHDD_SUCCESS;
}

}  // namespace

// Fills d field by field from the reader's own structure. When the reader itself fails, d is left
// untouched; when an extent is refused, the disk size and geometry numbers stay set but both
// containers come back empty.
ParallelsHddResult ParallelsHddParseDescriptor(const char *dir, ParallelsHddDescriptor *d)
{
    Log("About to process descriptor %s\n", dir);
    std::string path = std::string(dir) + "/" + PARALLELSHDD_DESCRIPTOR;
    ParallelsDiskDescriptor *parsed = NULL;
    // Missing disk parameters have a result code of their own; every other reader failure ends as
    // a bad image.
    switch (ParallelsParserRead(path.c_str(), "ParallelsHdd", dir, &parsed)) {
        case PARALLELS_PARSER_OK:
            break;
        case PARALLELS_PARSER_NO_PARAMETERS:
            return PARALLELSHDD_XML_ERROR;
        default:
            return PARALLELSHDD_BAD_IMAGE;
    }
    d->diskSize = parsed->diskSize;
    d->cylinders = parsed->cylinders;
    d->heads = parsed->heads;
    d->sectors = parsed->sectors;
    d->padding = parsed->padding;
    d->parents = parsed->snapshots;
    ParallelsHddResult result = TakeStorages(parsed, d);
    // All strings have been copied into d by now. Freeing before the result is checked releases
    // the structure for a refused extent as well.
    ParallelsParserFree(parsed);
    if (result != PARALLELSHDD_SUCCESS) {
        // TakeStorages appends as it goes: with extents 0 to 1008 and then 5 to 5, the first is
        // already in d when the second is refused.
        d->parents.clear();
        d->storages.clear();
        return result;
    }
    Log("Completed parsing of the descriptor for %s\n", dir);
    LogSummary(d);
    return PARALLELSHDD_SUCCESS;
}
