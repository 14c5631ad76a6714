// The parsed "DiskDescriptor.xml" of a bundle, alive only while the bundle is opened.
#pragma once

#include <list>
#include <map>
#include <string>

#include "parallelsHdd.h"

struct ParallelsHddImage {
    std::string guid;
    std::string type;
    std::string flags;                  // empty when absent
    std::string file;                   // joined to the bundle folder unless a full path
    ParallelsHddHandle *handle = NULL;  // opened once, however many handles refer to it
};

struct ParallelsHddStorage {
    uint32 start;
    uint32 end;  // exclusive
    uint32 blocksize;
    std::list<ParallelsHddImage> images;  // reverse document order
};

struct ParallelsHddDescriptor {
    uint32 diskSize;
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
    uint32 padding;
    std::map<std::string, std::string> parents;  // snapshot GUID -> parent GUID
    std::list<ParallelsHddStorage> storages;     // reverse document order
};

// Parses dir/DiskDescriptor.xml, logging what it read and every fault.
ParallelsHddResult ParallelsHddParseDescriptor(const char *dir, ParallelsHddDescriptor *d);
