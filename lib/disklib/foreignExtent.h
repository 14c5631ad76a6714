// Routines shared by the back-ends of foreign image formats (VHD, Parallels): the file name
// of an extent line, the choice of I/O manager, whole-buffer reads and big-endian fields.
#pragma once

#include <string>

#include "aioMgr.h"
#include "extentOps.h"

// The name between the first and the last double quote of params. On failure *reason holds
// the constant reason text.
bool ForeignExtentQuotedName(const char *params, std::string *name, const char **reason);

// A name relative to the descriptor directory (unless it is a full path or an http URL).
std::string ForeignExtentResolve(const std::string &name, const char *descDir);

// Opens path through the manager the open flags choose ("Http" for URLs, "Simple" with the
// buffered flag, else "Unbuf"), retrying once with "Simple" after the warning
// "<logPrefix>: Opening unbuffered failed; trying Simple".
DiskLibError ForeignExtentOpenFile(const char *path, uint32 openFlags, const char *logPrefix,
                                   AIOMgrHandle **aio);

// Logs "<logPrefix>: \"<what>\" : failed to <action> (<err>): <reason>" and returns err.
DiskLibError ForeignExtentOpenFailed(const char *logPrefix, const char *what, const char *action,
                                     DiskLibError err, const char *reason);

// The quoted file name of an extent line, resolved and opened; failures are logged as above.
DiskLibError ForeignExtentOpenLine(const char *logPrefix, uint32 openFlags, const char *params,
                                   const char *descDir, std::string *path, AIOMgrHandle **aio);

// A new information record of an extent.
DiskLibExtentInfo *ForeignExtentInfoNew(const char *fileName, uint64 capacity, uint64 allocated,
                                        int32 type);

// Frees *target and stores a copy of value.
void ForeignReplaceString(char **target, const char *value);

// Reads or writes exactly length bytes at offset and waits; a short transfer is a failure.
AIOMgrResult ForeignExtentTransfer(AIOMgrHandle *aio, Bool isWrite, uint64 offset, void *buffer,
                                   uint64 length);

// Sets the bits of the chunks (chunkSize sectors each) that hold any of the count sectors
// from first; chunks beyond the vector are left alone.
void ForeignExtentMarkSectors(BitVector *bits, uint64 chunkSize, uint64 first, uint64 count);

// A zeroed buffer aligned to 4096 bytes; freed with free().
void *ForeignExtentAlignedAlloc(size_t bytes);

uint32 ForeignGetBe32(const uint8 *p);
uint64 ForeignGetBe64(const uint8 *p);
void ForeignPutBe32(uint8 *p, uint32 value);
void ForeignPutBe64(uint8 *p, uint64 value);
uint32 ForeignGetLe32(const uint8 *p);

// The cylinders, heads and sectors per track that the VHD format gives a capacity.
void VpcChsGeometry(uint64 totalSectors, int32 *cylinders, int32 *heads, int32 *sectors);

// The fixed part of the legacy record of a single-file foreign disk: one member, versions 1
// and 7, a SCSI adapter, capacity as total and member size.
void ForeignLegacyInfoBase(uint64 capacity, LegacyDiskInfo *info);

// Frees an allocated record and, when it names a parent, the parent's file name.
void DiskLibForeignDiskInfoFree(LegacyDiskInfo *info);
