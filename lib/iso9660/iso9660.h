// Read-only access to ISO 9660 disc images held in host files: plain names, Joliet names and
// Rock Ridge names; directory listings, file reads and copies of files or trees to the host.
#pragma once

#include "vm_basic_types.h"

// Result codes of every operation.
enum {
    ISO9660_OK = 0,
    ISO9660_ERR_IO = 2,          // opening, positioning, reading or writing failed
    ISO9660_END = 5,             // no more directory entries or file data
    ISO9660_ERR_NOMEM = 6,
    ISO9660_ERR_NOTFOUND = 7,
    ISO9660_ERR_INVAL = 8,       // bad argument, a name that does not fit or names no host file
    ISO9660_ERR_BADIMAGE = 9,    // not usable, or a Rock Ridge continuation area unreadable
    ISO9660_ERR_NOJOLIET = 11,   // Joliet requested, no supplementary descriptor
};

// Feature requests of Iso9660_Open and feature flags of a handle.
#define ISO9660_FEATURE_PLAIN 0x1
#define ISO9660_FEATURE_JOLIET 0x2
#define ISO9660_FEATURE_ROCKRIDGE 0x4

#define ISO9660_SECTOR_SIZE 2048
#define ISO9660_NAME_SIZE 1024

// Open modes: only reading exists; a handle in mode 1 refuses every reading operation.
#define ISO9660_MODE_READ 0
#define ISO9660_MODE_WRITE 1

struct Iso9660Handle;

struct Iso9660Dir {
    uint32 curSector;
    uint32 firstSector;
    uint32 size;
    uint32 offset;
};

struct Iso9660DirEntry {
    char name[ISO9660_NAME_SIZE];
    uint32 isDir;  // 2 for a directory, else 0
    uint32 uid;
    uint32 gid;
    uint16 mode;
    uint32 extent;
    uint32 size;
    // Years since 1900, month, day, hour, minute, second, GMT offset in 15-minute units.
    uint8 date[7];
};

struct Iso9660File {
    uint32 extent;
    uint32 size;
    uint32 pos;
};

int Iso9660_Open(const char *path, uint32 features, uint32 mode, Iso9660Handle **handle);
int Iso9660_Close(Iso9660Handle *handle);
// Bit 0, 1 and 2 of *mask tell whether opening with the plain, Joliet and Rock Ridge
// requests succeeded. Always 0.
int Iso9660_Probe(const char *path, uint32 *mask);
// The feature flags in use (1 always, 2 Joliet, 4 Rock Ridge).
uint32 Iso9660_GetFeatures(const Iso9660Handle *handle);

// Paths are relative to the root; "/" and "\\" separate components; empty ones are skipped.
int Iso9660_OpenDir(Iso9660Handle *handle, const char *path, Iso9660Dir **dir);
int Iso9660_ReadDir(Iso9660Handle *handle, Iso9660Dir *dir, Iso9660DirEntry *entry);
int Iso9660_RewindDir(Iso9660Handle *handle, Iso9660Dir *dir);
int Iso9660_CloseDir(Iso9660Handle *handle, Iso9660Dir *dir);

int Iso9660_OpenFile(Iso9660Handle *handle, const Iso9660DirEntry *entry, Iso9660File **file);
// Reads up to *length bytes at the cursor and stores the count read in *length.
int Iso9660_ReadFile(Iso9660Handle *handle, Iso9660File *file, void *buffer, uint32 *length);
int Iso9660_CloseFile(Iso9660Handle *handle, Iso9660File *file);

// Copies to the host. A host path that is an existing directory receives the entry under
// its own name; names that could leave the target ("", ".", "..", holding "/") are refused.
int Iso9660_ExtractEntry(Iso9660Handle *handle, const Iso9660DirEntry *entry,
                         const char *hostPath);
int Iso9660_ExtractFile(Iso9660Handle *handle, const char *imagePath, const char *hostPath);
int Iso9660_ExtractDirectory(Iso9660Handle *handle, const char *imageDir, const char *hostDir);
// A file, or a directory's contents (NULL: the whole image) into the host path.
int Iso9660_Extract(Iso9660Handle *handle, const char *imagePath, const char *hostPath);

// What one walk over the System Use entries of a directory record gathers.
#define ISO9660_SUSP_PX 0x1
#define ISO9660_SUSP_PN 0x2
#define ISO9660_SUSP_NM_DONE 0x8
#define ISO9660_SUSP_LINK 0x30
#define ISO9660_SUSP_RE 0x40
#define ISO9660_SUSP_TF 0x80
#define ISO9660_SUSP_RRIP 0x200
#define ISO9660_SUSP_CE 0x400
#define ISO9660_SUSP_ST 0x1000

struct Iso9660SuspInfo {
    uint32 flags;
    char nmName[ISO9660_NAME_SIZE];
    uint32 nmLength;
    uint16 pxMode;
    uint16 pxLinks;
    uint32 pxUid;
    uint32 pxGid;
    uint32 pnHigh;
    uint32 pnLow;
    uint8 tfFlags;
    uint8 tfStamp[17];  // the creation time, 7 or 17 bytes by bit 7 of tfFlags
    uint32 ceSector;
    uint32 ceOffset;
    uint32 ceLength;
    uint32 linkLocation;
};

// The signature tables of the walks.
enum Iso9660SuspTable {
    ISO9660_SUSP_TABLE_ROOT,
    ISO9660_SUSP_TABLE_NAME,
    ISO9660_SUSP_TABLE_ENTRY,
};

// Internal, exposed for the tests: a name of a directory record (the record's bytes, at
// least its length byte long) and one walk over its System Use entries.
int Iso9660GetName(Iso9660Handle *handle, const uint8 *record, char *buffer, uint32 size);
int Iso9660ParseSUSP(Iso9660Handle *handle, const uint8 *record, Iso9660SuspTable table,
                     Iso9660SuspInfo *info);
