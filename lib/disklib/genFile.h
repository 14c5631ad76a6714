// Generation files: a 16-bit generation number per chunk of a disk, so that a child can
// tell which chunks its parent changed after the child recorded them.
#pragma once

#include <vector>

#include "diskLib.h"

#define GENFILE_VERSION 1
#define GENFILE_SIZE 1052692u
#define GENFILE_DIRECTORY_OFFSET 20
#define GENFILE_BLOCKS_OFFSET 4116
#define GENFILE_BLOCKS 1024
#define GENFILE_BLOCK_BYTES 1024
#define GENFILE_CHUNKS_PER_BLOCK 512
#define GENFILE_MAX_CHUNKS (GENFILE_BLOCKS * GENFILE_CHUNKS_PER_BLOCK)

struct GenFileEntry {
    uint32 chunk;
    uint16 generation;
};

struct GenFile {
    int fd;
    uint32 version;
    uint32 genFileID;
    uint32 parentGenFileID;
    uint64 chunkSize;  // sectors
    uint32 directory[GENFILE_BLOCKS];
    uint8 *blocks;  // GENFILE_BLOCKS x GENFILE_BLOCK_BYTES
};

struct GenFileHeader {
    uint32 version;
    uint32 genFileID;
    uint32 parentGenFileID;
    uint64 chunkSize;
    std::vector<GenFileEntry> entries;
};

DiskLibError GenFile_Create(const char *path, const char *hintPath);
DiskLibError GenFile_Open(const char *path, GenFile **file);
void GenFile_Close(GenFile *file);
DiskLibError GenFile_SetIds(GenFile *file, uint32 genFileID, uint32 parentGenFileID);
DiskLibError GenFile_LoadEntries(GenFile *file, GenFileHeader *header);
DiskLibError GenFile_UpdateEntries(GenFile *file, Bool query, std::vector<GenFileEntry> *entries);
// changed set on entry collects the chunks the parent changed later than the child
// recorded them; clear stops at the first. Chunks the child changed later are its own.
DiskLibError GenFile_Compare(const GenFile *child, const GenFile *parent, Bool *changed,
                             uint64 *chunkSize, std::vector<GenFileEntry> *entries);
// Walks the block directory of the open image; changes nothing and reports nothing.
void GenFile_Check(const GenFile *file);
// The link layer's names of the entry operations.
inline DiskLibError GenFile_Entries(GenFile *file, Bool get, std::vector<GenFileEntry> *entries)
{
    return GenFile_UpdateEntries(file, get, entries);
}
inline DiskLibError GenFile_GetEntries(GenFile *file, GenFileHeader *set)
{
    return GenFile_LoadEntries(file, set);
}
