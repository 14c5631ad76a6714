// Encrypted files: a drop-in replacement for the FileIO layer that stores a file encrypted
// and authenticated in fixed-size records, with random access and a logical size of its own.
// Without a key every operation passes straight through to FileIO.
//
// Layout (integers little-endian): records of dataSize + ivSize + macSize + extraSize bytes.
// Record 0 holds the 32-byte header in clear, record n >= 1 the CBC-encrypted data block n,
// logical byte x lying in record x / dataSize + 1. Each record carries its IV and an
// HMAC-SHA-1-128 under the file key of its number (64 bits) and its data and IV fields.
//
// Header: signature 0x8943DD9E, version 1, dataSize, ivSize, macSize, extraSize (32-bit
// each), logical size (64-bit). With an AES-128 key a record is 4096 bytes.
//
// Writes are kept in one cached record and reach the disk when the cache moves to another
// record, on EncFile_Flush and on EncFile_Close.
#pragma once

#include "fileIO.h"
#include "unicodeTypes.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct CryptoKeyedHash;
struct CryptoKeyedMac;

// Results beyond those of FileIO.
#define ENCFILE_BAD_MAGIC ((FileIOResult)12)
#define ENCFILE_BAD_VERSION ((FileIOResult)13)
#define ENCFILE_BAD_MAC ((FileIOResult)14)
#define ENCFILE_NO_MEMORY ((FileIOResult)15)
#define ENCFILE_CORRUPT ((FileIOResult)16)
#define ENCFILE_CRYPTO_FAILED ((FileIOResult)17)
#define ENCFILE_NEED_KEY ((FileIOResult)18)

#define ENCFILE_SIGNATURE 0x8943DD9Eu
#define ENCFILE_VERSION 1
#define ENCFILE_HEADER_SIZE 32

struct EncFileHeader {
    uint32 signature;
    uint32 version;
    uint32 dataSize;
    uint32 ivSize;
    uint32 macSize;
    uint32 extraSize;
    uint64 logicalSize;
};

// The one cached record of a handle.
struct EncFileBlock {
    Bool valid;  // holds the contents of block blockNo
    Bool dirty;  // must be written back
    uint64 blockNo;
    uint8 *plain;   // dataSize bytes of plaintext
    uint8 *record;  // recordSize bytes as on disk
    uint8 *ivPtr;
    uint8 *macPtr;
    uint8 *extraPtr;
};

struct EncFile {
    FileIODescriptor fd;  // first, so that the handle serves where a descriptor is expected
    int64 physPos;        // offset of the descriptor; -1 when unknown
    uint64 pos;           // logical position
    CryptoKey *key;       // NULL for a plain file
    const CryptoKeyedHash *mac;
    CryptoKeyedMac *keyedMac;  // mac under key, keyed once
    uint8 *iv;                 // the IV of the next record written
    EncFileHeader header;
    Bool headerDirty;
    uint64 recordSize;
    uint64 blockCount;  // records in use, record 0 included
    EncFileBlock block;
    // Sealed records not yet written: consecutive ones, from gatherFirst on, go out together.
    uint8 *gather;
    uint64 gatherFirst;
    uint32 gatherCount;
    uint32 gatherCapacity;
    // Records read ahead of a sequential reader, as on disk, from aheadFirst on; dropped
    // whenever the handle writes.
    uint8 *ahead;
    uint64 aheadFirst;
    uint32 aheadCount;
    uint64 nextRead;  // the record after the one read last
};

struct EncFileRekey {
    char *path;
    char *tmpPath;
};

// access and action as for FileIO_Create; read access is always added. With a key, an empty
// file becomes a new encrypted file; without one, an encrypted file gives ENCFILE_NEED_KEY.
FileIOResult EncFile_OpenEx(EncFile **file, ConstUnicode path, int access, FileIOOpenAction action,
                            int mode, CryptoKey *key);
// EncFile_OpenEx with mode 0600.
FileIOResult EncFile_Open(EncFile **file, ConstUnicode path, int access, FileIOOpenAction action,
                          CryptoKey *key);
// 0, or -1 when the final flush or the close failed; the handle is gone either way.
int EncFile_Close(EncFile *file);

// bytesRead and bytesWritten (optional) are set in every case.
FileIOResult EncFile_Read(EncFile *file, void *buf, size_t size, size_t *bytesRead);
FileIOResult EncFile_Write(EncFile *file, const void *buf, size_t size, size_t *bytesWritten);
// The new position, or -1. Positions beyond the end are allowed; a later write fills the gap
// with zeros.
int64 EncFile_Seek(EncFile *file, int64 offset, FileIOSeekOrigin origin);
int64 EncFile_GetSize(EncFile *file);
Bool EncFile_Truncate(EncFile *file, uint64 size);
FileIOResult EncFile_Flush(EncFile *file);

// 0 when the file starts with the signature, ENCFILE_BAD_MAGIC when not, else the FileIO
// error of opening or reading it.
FileIOResult EncFile_IsEncrypted(ConstUnicode path);
Bool EncFile_HasKey(EncFile *file);
FileIODescriptor *EncFile_GetDescriptor(EncFile *file);

// Re-keying through a copy beside the file; either key may be NULL (plain). Until the commit
// the file itself is untouched.
FileIOResult EncFile_RekeyBegin(ConstUnicode path, CryptoKey *oldKey, CryptoKey *newKey,
                                EncFileRekey **rekey);
FileIOResult EncFile_RekeyCommit(EncFileRekey *rekey);
void EncFile_RekeyAbort(EncFileRekey *rekey);

// The message with its id, for message lists, and the English text alone.
const char *EncFile_MsgError(FileIOResult result);
const char *EncFile_Err2String(FileIOResult result);
