// Descriptor texts (versions 1 to 3): the record a text is parsed into and composed from,
// and the line sources the parser reads.
#pragma once

#include "aioMgr.h"
#include "ddb.h"
#include "diskLib.h"
#include "fileIO.h"

struct DiskLibKeyList;
struct KeySafe;
struct KeySafeUserRing;
struct SectorCipher;
struct DynBuf;

// Extent types by their descriptor keywords; 16 are the plug-in image kinds that no
// back-end here opens.
enum {
    DESCRIPTOR_EXTENT_SPARSE = 0,
    DESCRIPTOR_EXTENT_FLAT = 1,
    DESCRIPTOR_EXTENT_ZERO = 2,
    DESCRIPTOR_EXTENT_ZELDRA = 3,
    DESCRIPTOR_EXTENT_VPCSPARSE = 4,
    DESCRIPTOR_EXTENT_NBD = 5,
    DESCRIPTOR_EXTENT_VPCFLAT = 6,
    DESCRIPTOR_EXTENT_LEGACYZELDRA = 7,
    DESCRIPTOR_EXTENT_ZELDRASPARSE = 8,
    DESCRIPTOR_EXTENT_EMPTY = 9,
    DESCRIPTOR_EXTENT_ZELDRARDM = 10,
    DESCRIPTOR_EXTENT_ZELDRARAW = 11,
    DESCRIPTOR_EXTENT_ZELDRAFLATDELTA = 12,
    DESCRIPTOR_EXTENT_LEGACYZELDRASPARSE = 13,
    DESCRIPTOR_EXTENT_LEGACYZELDRARDM = 14,
    DESCRIPTOR_EXTENT_PARALLELSSPARSE = 15,
    DESCRIPTOR_EXTENT_PLUGIN = 16,
};

enum {
    DESCRIPTOR_ACCESS_RDONLY = 1,
    DESCRIPTOR_ACCESS_RW = 2,
    DESCRIPTOR_ACCESS_NOACCESS = 3,
};

#define DESCRIPTOR_NO_PARENT_CID 0xFFFFFFFFu

struct DescriptorExtent {
    int32 type;
    int32 access;
    uint64 size;     // sectors
    char *location;  // the rest of the extent line, or NULL
};

struct DiskLibDescriptor {
    char *fileName;
    int32 encoding;  // a StringEncoding; STRING_ENCODING_UNKNOWN until settled
    Bool encodingInHeader;
    uint8 *memText;
    char *logName;
    uint64 embeddedOffset;  // bytes
    uint64 embeddedSize;    // bytes
    int32 type;
    void *plugin;
    FileIODescriptor lock;
    uint32 lockFlags;
    AIOMgrHandle *aio;
    Bool aioOpen;
    Bool dirty;
    int32 version;
    uint32 cid;
    uint32 parentCid;
    Bool isNativeSnapshot;
    uint32 keyId;
    KeySafe *keySafe;
    KeySafe *descKeySafe;
    char *parentFileNameHint;
    int32 createType;
    char *genFilePath;
    char *changeTrackPath;
    DiskLibDB *ddb;
    int32 extentCount;
    DescriptorExtent *extents;
};

// A new empty record for the descriptor at fileName.
DiskLibDescriptor *DescriptorAlloc(const char *fileName);
void DescriptorFree(DiskLibDescriptor *desc);
DiskLibError DescriptorClone(const DiskLibDescriptor *desc, DiskLibDescriptor **copy);

// Line sources: 2 with a new line (the caller frees it), 1 at the end, 0 on failure.
typedef int (*DescriptorLineSource)(void *source, char **line);

struct DescriptorBufferCursor {
    const char *pos;
    const char *end;
};
int DescriptorBufferNextLine(void *cursor, char **line);

// Reads through desc->aio; offset 0 reads the whole file, otherwise size bytes from offset.
struct DescriptorLineReader;
DescriptorLineReader *DescriptorLineReaderCreate(DiskLibDescriptor *desc, uint64 offset,
                                                 uint64 size);
int DescriptorLineReaderNextLine(void *reader, char **line);
void DescriptorLineReaderFree(DescriptorLineReader *reader);

// Reads every line into desc, then settles the encoding, defaults and keys. dataKey (may be
// NULL) receives a new reference to the data key of the text's key ID. On failure the
// caller still owns and frees desc.
DiskLibError DescriptorParseNormal(DescriptorLineSource source, void *sourceData,
                                   DiskLibDescriptor *desc, uint32 openFlags,
                                   KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                                   SectorCipher **dataKey);
// Appends the text to out; nothing is appended on failure.
DiskLibError DescriptorComposeNormal(DiskLibDescriptor *desc, DynBuf *out);

// The first descriptor of a new link, appended to out: the create parameters' extent list
// (a "custom" record, as the create workers build it), the link's new data key (NULL:
// not encrypted) and the optional generation and change-tracking paths.
struct DiskLibCreateParam;
DiskLibError DescriptorComposeFromCreateParam(const DiskLibCreateParam *param,
                                              SectorCipher *dataKey, const char *genFilePath,
                                              const char *changeTrackPath, DynBuf *out);

Bool DescriptorIsValidInEncoding(const char *string, int32 encoding);
DiskLibError DescriptorConvertFromEncoding(char **string, int32 encoding);
DiskLibError DescriptorConvertToEncoding(char **string, int32 encoding, Bool *switchToUtf8);

// Keywords; NULL outside the tables.
const char *DescriptorExtentTypeName(int32 type);
const char *DescriptorAccessName(int32 access);
