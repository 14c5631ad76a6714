// "DiskDescriptor.xml" of Parallels disk bundles: the disk's size and geometry, which image
// is the parent of which, and how each image is cut into storages.
#pragma once

#include <map>
#include <string>

#include "vm_basic_types.h"

#define PARALLELS_UNSET 0xFFFFFFFFu
#define PARALLELS_NO_PARENT_GUID "{00000000-0000-0000-0000-000000000000}"

struct ParallelsImage {
    char *guid;
    char *type;
    char *flags;  // NULL when absent
    char *file;
    ParallelsImage *next;
};

struct ParallelsStorage {
    uint32 start;
    uint32 end;
    uint32 blockSize;
    ParallelsImage *images;  // reverse document order
    ParallelsStorage *next;
};

struct ParallelsDiskDescriptor {
    uint32 diskSize;
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
    uint32 padding;
    std::map<std::string, std::string> snapshots;  // image GUID -> parent GUID
    ParallelsStorage *storages;                      // reverse document order
};

struct ParallelsLinkInfo {
    char *guid;
    char *type;
    char *flags;
    char *file;
    uint32 start;
    uint32 end;
    uint32 blockSize;
    ParallelsLinkInfo *next;
};

Bool ParallelsParserLoadLibXml(void);
// All or nothing: FALSE leaves *descriptor NULL.
Bool ParallelsParserParse(const char *xmlPath, ParallelsDiskDescriptor **descriptor);

enum ParallelsParserResult {
    PARALLELS_PARSER_OK = 0,
    PARALLELS_PARSER_REFUSED = 1,        // unreadable, or a value or node is missing
    PARALLELS_PARSER_NO_PARAMETERS = 2,  // no "Disk_Parameters" node
};
// The one reader of the file: with logPrefix every node read and every fault is logged as
// "<logPrefix>: ..."; with fileDir relative image file names are joined to it.
ParallelsParserResult ParallelsParserRead(const char *xmlPath, const char *logPrefix,
                                          const char *fileDir,
                                          ParallelsDiskDescriptor **descriptor);
void ParallelsParserFree(ParallelsDiskDescriptor *descriptor);
// The storages of the image whose file is fileName, in disk order.
Bool ParallelsParserGetLinkInfo(const ParallelsDiskDescriptor *descriptor, const char *fileName,
                                ParallelsLinkInfo **list, uint32 *count);
// A new copy of the parent image's file (NULL for a first image).
Bool ParallelsParserGetParent(const ParallelsDiskDescriptor *descriptor, const char *guid,
                              char **parentFile);
void ParallelsLinkInfoFree(ParallelsLinkInfo *list);
