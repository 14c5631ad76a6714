// Where descriptors live: stand-alone files, the area inside a sparse extent, encrypted
// packages; what a path is (type detection); the descriptors that foreign and legacy disks
// are given; and opening, locking and writing them back.
#pragma once

#include "descriptor.h"
#include "extentOps.h"

struct DiskLibKeyList;
struct KeySafe;
struct KeySafeUserRing;
struct SectorCipher;
struct DynBuf;

// Kinds of descriptor, as type detection settles them.
enum {
    DESCRIPTOR_TYPE_NORMAL = 0,
    DESCRIPTOR_TYPE_LEGACY = 1,
    DESCRIPTOR_TYPE_COW = 2,
    DESCRIPTOR_TYPE_ZELDRA_FLAT = 3,
    DESCRIPTOR_TYPE_ZELDRA_SPARSE = 4,
    DESCRIPTOR_TYPE_ZELDRA_RDM = 5,
    DESCRIPTOR_TYPE_INVALID = 6,
    DESCRIPTOR_TYPE_ENCRYPTED = 7,
    DESCRIPTOR_TYPE_VPC_SPARSE = 8,
    DESCRIPTOR_TYPE_VPC_FLAT = 9,
    DESCRIPTOR_TYPE_NBD = 10,
    DESCRIPTOR_TYPE_PARALLELS_2X_SPARSE = 12,
    DESCRIPTOR_TYPE_PARALLELS_2X_FLAT = 13,
    DESCRIPTOR_TYPE_PARALLELS_3X = 14,
    DESCRIPTOR_TYPE_PLUGIN = 16,
};

#define DESCRIPTOR_ENC_MAX_SIZE 0x1000000u
#define DESCRIPTOR_MAX_LINE 8192

// The clear first chunk of an encrypted descriptor.
#pragma pack(push, 1)
struct DescriptorNoIOInfo {
    char adapterType[16];
    int32 virtualHWVersion;
    uint32 cid;
};
#pragma pack(pop)
static_assert(sizeof(DescriptorNoIOInfo) == 24, "the clear chunk is 24 bytes");

// Opening and writing back.
DiskLibError DescriptorOpen(const char *path, DiskLibDescriptor **desc, uint32 openFlags,
                            KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                            DiskLibExtent **firstExtent, SectorCipher **dataKey);
// The text of a descriptor of its own (a text file or a sparse extent's area), parsed
// without opening its extents; other kinds are INVALIDDISK.
DiskLibError DescriptorReadAlone(const char *path, uint32 openFlags, KeySafeUserRing *userRing,
                                 DiskLibDescriptor **desc);
DiskLibError DescriptorWrite(DiskLibDescriptor *desc, DiskLibExtent *firstExtent);
DiskLibError DescriptorLock(DiskLibDescriptor *desc, uint32 openFlags);
DiskLibError DescriptorOpenExtents(DiskLibDescriptor *desc, uint32 openFlags,
                                   SectorCipher *dataKey, DiskLibExtent **firstExtent);
DiskLibError DescriptorParseBuffer(const uint8 *bytes, size_t length, DiskLibDescriptor *desc,
                                   uint32 openFlags, KeySafeUserRing *userRing,
                                   DiskLibKeyList *keyList, DiskLibExtent **firstExtent,
                                   SectorCipher **dataKey);
DiskLibError DescriptorSetLegacyInfo(DiskLibDescriptor *desc, DiskLibExtent *firstExtent);
// Closes every extent of the list (each one's node follows the extent's own block).
void DescriptorCloseExtents(DiskLibExtent *firstExtent);
// Frees the record, closing its file handle and releasing its plug-in handle first.
void DescriptorRelease(DiskLibDescriptor *desc);

// Writes bytes as a whole descriptor: into the embedded area at offset (size areaSize), or
// over a stand-alone file (offset 0) so that no reader ever sees half a text.
DiskLibError DescriptorWriteFile(const char *path, uint64 offset, uint64 areaSize,
                                 const uint8 *bytes, size_t length);

// Stores the first descriptor of a new link: in the descriptor file the parameters name
// (created here, never over an existing file) or in the first extent's embedded area; as a
// package sealed for descRing when one is given. A descriptor file made here is deleted
// again when storing fails.
struct DiskLibCreateParam;
DiskLibError DescriptorStoreNew(const DiskLibCreateParam *param, SectorCipher *dataKey,
                                KeySafeUserRing *descRing, const char *genFilePath,
                                const char *changeTrackPath);

// Encrypted packages. Every output is NULL (or 0) after a failure; each may be NULL.
DiskLibError DescriptorReadEncDescFromBuf(const uint8 *bytes, uint64 size,
                                          DescriptorNoIOInfo *noIOInfo, KeySafe **keySafe,
                                          uint8 **cipher, size_t *cipherLength);
DiskLibError DescriptorReadEncDescFromAIO(AIOMgrHandle *aio, uint64 offset, uint64 size,
                                          DescriptorNoIOInfo *noIOInfo, KeySafe **keySafe,
                                          uint8 **cipher, size_t *cipherLength);
Bool DescriptorBufIsEncrypted(const uint8 *bytes, uint64 size);
Bool DescriptorAIOIsEncrypted(AIOMgrHandle *aio, uint64 offset, uint64 size);
DiskLibError DescriptorGetKeyFromKeySafe(KeySafe *keySafe, struct CryptoKey **key);
DiskLibError DescriptorFileEncrypt(const uint8 *text, size_t length,
                                   const DescriptorNoIOInfo *noIOInfo, KeySafe *keySafe,
                                   uint8 **package, size_t *packageLength);
void DescriptorPackageBytes(const uint8 *bytes, uint32 length, DynBuf *buffer);
Bool DescriptorUnpackageBytes(const uint8 **cursor, uint64 *remaining, const uint8 **chunk,
                              uint32 *chunkLength);

// The directory part of descriptorPath, "/" and name.
char *DescriptorRemotePath(const char *descriptorPath, const char *name);

// Type detection: sets desc->type (and the embedded area, or the open handle for text).
DiskLibError DescriptorDetermineType(DiskLibDescriptor *desc, uint32 openFlags);

// The opens of disks without descriptor text of their own.
DiskLibError DescriptorOpenVpcSparse(DiskLibDescriptor *desc, uint32 openFlags,
                                     DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenVpcFlat(DiskLibDescriptor *desc, uint32 openFlags,
                                   DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenNbd(DiskLibDescriptor *desc, uint32 openFlags,
                               DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenParallels2xSparse(DiskLibDescriptor *desc, uint32 openFlags,
                                             DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenParallels2xFlat(DiskLibDescriptor *desc, uint32 openFlags,
                                           DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenParallels3x(DiskLibDescriptor *desc, uint32 openFlags,
                                       DiskLibExtent **firstExtent);
DiskLibError DescriptorOpenCowMember(DiskLibDescriptor *desc, uint32 openFlags,
                                     DiskLibExtent **firstExtent);

// Legacy "#vm|" descriptors.
Bool DescriptorIsLegacy(DiskLibDescriptor *desc, Bool *isPlain);
Bool DescriptorParseLegacyLine(const char *line, Bool withFileName, int32 *permission,
                               char **fileName, uint64 *first, uint64 *second);
DiskLibError DescriptorParseLegacy(DiskLibDescriptor *desc, uint32 openFlags,
                                   DiskLibExtent **firstExtent);
DiskLibError DescriptorComposeLegacy(DiskLibDescriptor *desc);

// How long a locked descriptor file is waited for between attempts; tests shorten it.
extern unsigned descriptorLockRetryMicroseconds;
