// Encrypted files: records, the cached block, and the FileIO-like operations.
#include "encFile.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "encFileInt.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

#define ENCFILE_MAC_NAME "HMAC-SHA-1-128"
#define RECORD_TARGET_SIZE 4096
#define NEW_MIN_DATA_SIZE 32
// Record 0's data field must hold the whole header.
#define MIN_DATA_SIZE ENCFILE_HEADER_SIZE
#define MAX_DATA_SIZE 262144
#define MAX_EXTRA_SIZE 4096
#define MAX_IV_SIZE 64

namespace {

void PutLE32(uint8 *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}

void PutLE64(uint8 *p, uint64 v)
{
    for (int i = 0; i < 8; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}

uint32 GetLE32(const uint8 *p)
{
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

uint64 GetLE64(const uint8 *p)
{
    return (uint64)GetLE32(p) | (uint64)GetLE32(p + 4) << 32;
}

void EncodeHeader(const EncFileHeader *h, uint8 *out)
{
    PutLE32(out, h->signature);
    PutLE32(out + 4, h->version);
    PutLE32(out + 8, h->dataSize);
    PutLE32(out + 12, h->ivSize);
    PutLE32(out + 16, h->macSize);
    PutLE32(out + 20, h->extraSize);
    PutLE64(out + 24, h->logicalSize);
}

void DecodeHeader(const uint8 *in, EncFileHeader *h)
{
    h->signature = GetLE32(in);
    h->version = GetLE32(in + 4);
    h->dataSize = GetLE32(in + 8);
    h->ivSize = GetLE32(in + 12);
    h->macSize = GetLE32(in + 16);
    h->extraSize = GetLE32(in + 20);
    h->logicalSize = GetLE64(in + 24);
}

FileIOResult CryptoResult(CryptoError err)
{
    return err == CRYPTO_ERROR_NOMEM ? ENCFILE_NO_MEMORY : ENCFILE_CRYPTO_FAILED;
}

uint64 DataSize(const EncFile *file)
{
    return file->header.dataSize;
}

// The records needed for a logical size, record 0 included.
uint64 BlocksFor(const EncFile *file, uint64 logicalSize)
{
    return logicalSize / DataSize(file) + (logicalSize % DataSize(file) != 0) + 1;
}

// Records at or beyond this one would lie past the largest file offset.
uint64 BlockLimit(const EncFile *file)
{
    return (uint64)INT64_MAX / file->recordSize;
}

}  // namespace

static FileIOResult EncFileAllocBlock(EncFile *file)
{
    EncFileBlock *b = &file->block;
    b->plain = (uint8 *)calloc(1, DataSize(file));
    b->record = (uint8 *)calloc(1, file->recordSize);
    if (b->plain == NULL || b->record == NULL) {
        free(b->plain);
        free(b->record);
        b->plain = b->record = NULL;
        return ENCFILE_NO_MEMORY;
    }
    b->ivPtr = b->record + file->header.dataSize;
    b->macPtr = b->ivPtr + file->header.ivSize;
    b->extraPtr = b->macPtr + file->header.macSize;
    b->valid = b->dirty = FALSE;
    return FILEIO_SUCCESS;
}

static void EncFileFreeBlock(EncFile *file)
{
    EncFileBlock *b = &file->block;
    if (b->plain != NULL) {
        OPENSSL_cleanse(b->plain, DataSize(file));
        free(b->plain);
    }
    if (b->record != NULL) {
        OPENSSL_cleanse(b->record, file->recordSize);
        free(b->record);
    }
    memset(b, 0, sizeof *b);
}

// The MAC of record blockNo over its number and its data and IV fields.
static FileIOResult EncFileComputeMAC(EncFile *file, uint64 blockNo, const uint8 *record,
                                      uint8 *mac)
{
    uint8 number[8];
    PutLE64(number, blockNo);
    struct iovec pieces[2] = {
        {number, sizeof number},
        {(void *)record, (size_t)file->header.dataSize + file->header.ivSize},
    };
    CryptoError err =
        CryptoKeyedMac_ComputeIov(file->keyedMac, pieces, 2, mac, file->header.macSize);
    return err == CRYPTO_ERROR_SUCCESS ? FILEIO_SUCCESS : CryptoResult(err);
}

static Bool EncFileSeekBlock(EncFile *file, uint64 blockNo)
{
    int64 offset = (int64)(blockNo * file->recordSize);
    if (file->physPos == offset) {
        return TRUE;
    }
    if (FileIO_Seek(&file->fd, offset, FILEIO_SEEK_BEGIN) != (uint64)offset) {
        file->physPos = -1;
        return FALSE;
    }
    file->physPos = offset;
    return TRUE;
}

// Sealed records are gathered into writes of about this size.
static const uint64 kGatherBytes = 64 << 10;

// Records per gathered write, and per read ahead.
static uint64 EncFileRunCapacity(const EncFile *file)
{
    return MAX(kGatherBytes / file->recordSize, 1);
}

// Writes the gathered records; after a failure they stay for the next attempt.
static FileIOResult EncFileWriteGathered(EncFile *file)
{
    static const char fn[] = "EncFileWriteBlock";
    if (file->gatherCount == 0) {
        return FILEIO_SUCCESS;
    }
    if (!EncFileSeekBlock(file, file->gatherFirst)) {
        Log("%s: seek failed.\n", fn);
        return FILEIO_ERROR;
    }
    uint64 bytes = file->gatherCount * file->recordSize;
    file->aheadCount = 0;  // what was read ahead may be what is written now
    FileIOResult r = FileIO_Write(&file->fd, file->gather, bytes, NULL);
    if (r != FILEIO_SUCCESS) {
        Log("%s: write failed: %s.\n", fn, FileIO_ErrorEnglish(r));
        file->physPos = -1;
        return r;
    }
    file->physPos += bytes;
    file->gatherCount = 0;
    return FILEIO_SUCCESS;
}

// The place in the gather buffer for sealed record blockNo, after writing the gathered
// records when it does not follow them. The record counts once EncFileGatherCommit is called.
static FileIOResult EncFileGatherSlot(EncFile *file, uint64 blockNo, uint8 **slot)
{
    if (file->gatherCount > 0 && blockNo != file->gatherFirst + file->gatherCount) {
        FileIOResult r = EncFileWriteGathered(file);
        if (r != FILEIO_SUCCESS) {
            return r;
        }
    }
    if (file->gather == NULL) {
        uint64 capacity = EncFileRunCapacity(file);
        file->gather = (uint8 *)malloc(capacity * file->recordSize);
        if (file->gather == NULL) {
            return ENCFILE_NO_MEMORY;
        }
        file->gatherCapacity = (uint32)capacity;
    }
    if (file->gatherCount == 0) {
        file->gatherFirst = blockNo;
    }
    *slot = file->gather + file->gatherCount * file->recordSize;
    return FILEIO_SUCCESS;
}

// Counts the record sealed in the slot, writing the gathered records when they fill the buffer
// or end on a multiple of the gather size in the file. Writes so aligned fill whole large
// folios of the page cache; runs shifted by the header record cost the kernel a fifth more.
static FileIOResult EncFileGatherCommit(EncFile *file)
{
    file->gatherCount++;
    uint64 end = (file->gatherFirst + file->gatherCount) * file->recordSize;
    return file->gatherCount == file->gatherCapacity || end % kGatherBytes == 0
               ? EncFileWriteGathered(file)
               : FILEIO_SUCCESS;
}

// Reads records from blockNo on into the read-ahead buffer, as many as it holds and the file
// has in use (at least blockNo itself).
static FileIOResult EncFileReadAhead(EncFile *file, uint64 blockNo)
{
    if (file->ahead == NULL) {
        file->ahead = (uint8 *)malloc(EncFileRunCapacity(file) * file->recordSize);
        if (file->ahead == NULL) {
            return ENCFILE_NO_MEMORY;
        }
    }
    uint64 count = blockNo + 1 < file->blockCount
                       ? MIN(EncFileRunCapacity(file), file->blockCount - blockNo)
                       : 1;
    size_t got = 0;
    FileIOResult r = FileIO_Read(&file->fd, file->ahead, count * file->recordSize, &got);
    uint64 whole = got / file->recordSize;
    // A file shorter than its records in use (one being extended) ends the run early.
    file->physPos = r == FILEIO_SUCCESS ? file->physPos + (int64)got : -1;
    if (whole == 0) {
        return r == FILEIO_SUCCESS ? FILEIO_READ_ERROR_EOF : r;
    }
    file->aheadFirst = blockNo;
    file->aheadCount = (uint32)whole;
    return FILEIO_SUCCESS;
}

static Bool EncFileIsReadAhead(const EncFile *file, uint64 blockNo)
{
    return file->aheadCount > 0 && blockNo >= file->aheadFirst &&
           blockNo - file->aheadFirst < file->aheadCount;
}

// Copies record blockNo as on disk into the block buffer: from what was read ahead, else
// from the file, reading ahead when the reader goes on from the record it read last.
static FileIOResult EncFileFetchRecord(EncFile *file, uint64 blockNo)
{
    static const char fn[] = "EncFileReadBlock";
    EncFileBlock *b = &file->block;
    Bool sequential = blockNo == file->nextRead;
    if (!EncFileIsReadAhead(file, blockNo)) {
        if (!EncFileSeekBlock(file, blockNo)) {
            Log("%s: seek failed.\n", fn);
            return FILEIO_ERROR;
        }
        FileIOResult r = sequential ? EncFileReadAhead(file, blockNo)
                                    : FileIO_Read(&file->fd, b->record, file->recordSize, NULL);
        if (r != FILEIO_SUCCESS) {
            Log("%s: read failed: %s.\n", fn, FileIO_ErrorEnglish(r));
            file->physPos = -1;
            return r;
        }
        if (!sequential) {
            file->physPos += file->recordSize;
            file->nextRead = blockNo + 1;
            return FILEIO_SUCCESS;
        }
    }
    memcpy(b->record, file->ahead + (blockNo - file->aheadFirst) * file->recordSize,
           file->recordSize);
    file->nextRead = blockNo + 1;
    return FILEIO_SUCCESS;
}

// Reads, authenticates and decrypts record blockNo into the block buffer.
static FileIOResult EncFileReadBlock(EncFile *file, uint64 blockNo)
{
    static const char fn[] = "EncFileReadBlock";
    EncFileBlock *b = &file->block;
    FileIOResult gathered = EncFileWriteGathered(file);  // the record may still be among them
    if (gathered != FILEIO_SUCCESS) {
        return gathered;
    }
    b->valid = FALSE;
    b->dirty = FALSE;
    b->blockNo = blockNo;
    FileIOResult r = EncFileFetchRecord(file, blockNo);
    if (r != FILEIO_SUCCESS) {
        return r;
    }

    uint8 *mac = (uint8 *)malloc(file->header.macSize);
    if (mac == NULL) {
        Log("%s: memory allocation failed.\n", fn);
        return ENCFILE_NO_MEMORY;
    }
    r = EncFileComputeMAC(file, blockNo, b->record, mac);
    if (r != FILEIO_SUCCESS) {
        Log("%s: MAC failed: %s\n", fn, EncFile_Err2String(r));
    } else if (CRYPTO_memcmp(mac, b->macPtr, file->header.macSize) != 0) {
        r = ENCFILE_BAD_MAC;
    }
    free(mac);
    if (r != FILEIO_SUCCESS) {
        return r;
    }

    if (blockNo == 0) {
        memcpy(b->plain, b->record, DataSize(file));
    } else {
        uint8 iv[MAX_IV_SIZE];
        memcpy(iv, b->ivPtr, file->header.ivSize);
        CryptoError err = CryptoKey_CBCDecrypt(file->key, iv, file->header.ivSize, b->record,
                                               b->plain, DataSize(file));
        OPENSSL_cleanse(iv, sizeof iv);
        if (err != CRYPTO_ERROR_SUCCESS) {
            Log("%s: crypto failed: %s\n", fn, CryptoError_ToString(err));
            return ENCFILE_CRYPTO_FAILED;
        }
        uint64 tail = file->header.logicalSize % DataSize(file);
        if (blockNo == file->blockCount - 1 && tail != 0) {
            memset(b->plain + tail, 0, DataSize(file) - tail);
        }
    }
    b->valid = TRUE;
    return FILEIO_SUCCESS;
}

// Seals the plaintext of block blockNo into record, as it goes to disk: record 0 in clear with
// a zero IV, the others encrypted under a fresh random IV; then the MAC. The extra field keeps
// what the block buffer's record holds.
static FileIOResult EncFileSeal(EncFile *file, uint64 blockNo, const uint8 *plain, uint8 *record)
{
    static const char fn[] = "EncFileWriteBlock";
    size_t dataSize = DataSize(file), ivSize = file->header.ivSize;
    uint8 *iv = record + dataSize;
    uint8 *mac = iv + ivSize;
    if (blockNo == 0) {
        memcpy(record, plain, dataSize);
        memset(iv, 0, ivSize);
    } else {
        // A predictable IV would let whoever sees the file test guesses of later data.
        CryptoError err = CryptoRandom_GetBytes(file->iv, ivSize);
        if (err == CRYPTO_ERROR_SUCCESS) {
            memcpy(iv, file->iv, ivSize);
            err = CryptoKey_CBCEncrypt(file->key, file->iv, ivSize, plain, record, dataSize);
        }
        if (err != CRYPTO_ERROR_SUCCESS) {
            Log("%s: crypto failed: %s.\n", fn, CryptoError_ToString(err));
            return ENCFILE_CRYPTO_FAILED;
        }
    }
    memcpy(mac + file->header.macSize, file->block.extraPtr, file->header.extraSize);
    FileIOResult r = EncFileComputeMAC(file, blockNo, record, mac);
    if (r != FILEIO_SUCCESS) {
        Log("%s: MAC failed: %s.\n", fn, EncFile_Err2String(r));
    }
    return r;
}

// Seals plain as record blockNo straight into the gather buffer.
static FileIOResult EncFileSealAndQueue(EncFile *file, uint64 blockNo, const uint8 *plain)
{
    uint8 *slot;
    FileIOResult r = EncFileGatherSlot(file, blockNo, &slot);
    if (r == FILEIO_SUCCESS) {
        r = EncFileSeal(file, blockNo, plain, slot);
    }
    return r == FILEIO_SUCCESS ? EncFileGatherCommit(file) : r;
}

// Seals the block buffer and queues it for writing.
static FileIOResult EncFileWriteBlock(EncFile *file)
{
    EncFileBlock *b = &file->block;
    FileIOResult r = EncFileSealAndQueue(file, b->blockNo, b->plain);
    if (r == FILEIO_SUCCESS) {
        b->dirty = FALSE;
    }
    return r;
}

// Makes the buffer hold block blockNo as on disk, writing back what it held.
static FileIOResult LoadBlock(EncFile *file, uint64 blockNo)
{
    EncFileBlock *b = &file->block;
    if (b->valid && b->blockNo == blockNo) {
        return FILEIO_SUCCESS;
    }
    if (b->valid && b->dirty) {
        FileIOResult r = EncFileWriteBlock(file);
        if (r != FILEIO_SUCCESS) {
            return r;
        }
    }
    return EncFileReadBlock(file, blockNo);
}

static FileIOResult CreateHeader(EncFile *file, uint32 ivSize, uint32 macSize)
{
    uint32 dataSize = RECORD_TARGET_SIZE - ivSize - macSize;
    dataSize -= dataSize % ivSize;
    EncFileHeader *h = &file->header;
    h->signature = ENCFILE_SIGNATURE;
    h->version = ENCFILE_VERSION;
    h->dataSize = dataSize > NEW_MIN_DATA_SIZE ? dataSize : NEW_MIN_DATA_SIZE;
    h->ivSize = ivSize;
    h->macSize = macSize;
    h->extraSize = 0;
    h->logicalSize = 0;
    file->recordSize = (uint64)h->dataSize + ivSize + macSize;
    file->headerDirty = TRUE;
    file->blockCount = 1;
    FileIOResult r = EncFileAllocBlock(file);
    return r == FILEIO_SUCCESS ? EncFile_Flush(file) : r;
}

// Checks a header read from a file against the key and the file size; nothing of it is
// used before it passed.
static FileIOResult CheckHeader(const EncFileHeader *h, uint64 fileSize, uint32 ivSize,
                                uint32 macSize)
{
    if (h->signature != ENCFILE_SIGNATURE) {
        return ENCFILE_BAD_MAGIC;
    }
    if (fileSize < ENCFILE_HEADER_SIZE) {
        return ENCFILE_CORRUPT;
    }
    if (h->version != ENCFILE_VERSION) {
        return ENCFILE_BAD_VERSION;
    }
    if (h->ivSize != ivSize || h->macSize != macSize || h->dataSize % ivSize != 0) {
        return ENCFILE_BAD_MAC;
    }
    if (h->dataSize < MIN_DATA_SIZE || h->dataSize > MAX_DATA_SIZE ||
        h->extraSize > MAX_EXTRA_SIZE) {
        return ENCFILE_CORRUPT;
    }
    uint64 records = fileSize / ((uint64)h->dataSize + h->ivSize + h->macSize + h->extraSize);
    if (records == 0 || h->dataSize * (records - 1) < h->logicalSize) {
        return ENCFILE_CORRUPT;
    }
    return FILEIO_SUCCESS;
}

// Reads and checks the header, then authenticates record 0.
static FileIOResult ReadHeader(EncFile *file, uint64 fileSize, uint32 ivSize, uint32 macSize)
{
    uint8 raw[ENCFILE_HEADER_SIZE] = {};
    size_t got = fileSize < sizeof raw ? (size_t)fileSize : sizeof raw;
    FileIOResult r = FileIO_Pread(&file->fd, raw, got, 0);
    file->physPos = -1;
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    EncFileHeader h;
    DecodeHeader(raw, &h);
    if (got < 4) {
        return ENCFILE_BAD_MAGIC;
    }
    r = CheckHeader(&h, fileSize, ivSize, macSize);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    file->header = h;
    file->recordSize = (uint64)h.dataSize + h.ivSize + h.macSize + h.extraSize;
    file->blockCount = BlocksFor(file, h.logicalSize);
    r = EncFileAllocBlock(file);
    if (r == FILEIO_SUCCESS) {
        r = EncFileReadBlock(file, 0);
    }
    // The sizes were taken from the bytes just authenticated, unless the file changed.
    if (r == FILEIO_SUCCESS && memcmp(file->block.plain, raw, sizeof raw) != 0) {
        r = ENCFILE_CORRUPT;
    }
    return r;
}

static FileIOResult OpenPlain(EncFile *file, ConstUnicode path, int access, FileIOOpenAction action,
                              int mode)
{
    FileIOResult r = FileIO_Create(&file->fd, path, access, action, mode);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    uint8 signature[4];
    if (FileIO_Pread(&file->fd, signature, sizeof signature, 0) == FILEIO_SUCCESS &&
        GetLE32(signature) == ENCFILE_SIGNATURE) {
        return ENCFILE_NEED_KEY;
    }
    FileIO_Seek(&file->fd, 0, FILEIO_SEEK_BEGIN);
    return FILEIO_SUCCESS;
}

static FileIOResult OpenEncrypted(EncFile *file, ConstUnicode path, int access,
                                  FileIOOpenAction action, int mode, CryptoKey *key)
{
    const CryptoCipher *cipher = CryptoKey_GetCipher(key);
    if (CryptoKeyedHash_FromString(ENCFILE_MAC_NAME, &file->mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC ||
        CryptoCipher_GetIVSize(cipher) > MAX_IV_SIZE) {
        return ENCFILE_CRYPTO_FAILED;
    }
    uint32 ivSize = (uint32)CryptoCipher_GetIVSize(cipher);
    uint32 macSize = (uint32)CryptoKeyedHash_GetOutputSize(file->mac);
    file->key = CryptoKey_Clone(key);
    const uint8 *keyData;
    size_t keyDataSize;
    CryptoKey_GetKeyData(file->key, &keyData, &keyDataSize);
    file->keyedMac = CryptoKeyedMac_Create(file->mac, keyData, keyDataSize);
    if (file->keyedMac == NULL) {
        return ENCFILE_NO_MEMORY;
    }
    file->header.ivSize = ivSize;  // the size of iv, until a header is read or made
    file->iv = (uint8 *)malloc(ivSize);
    if (file->iv == NULL) {
        return ENCFILE_NO_MEMORY;
    }
    if (CryptoRandom_GetBytes(file->iv, ivSize) != CRYPTO_ERROR_SUCCESS) {
        return ENCFILE_CRYPTO_FAILED;
    }
    FileIOResult r = FileIO_Create(&file->fd, path, access, action, mode);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    int64 size = FileIO_GetSize(&file->fd);
    if (size < 0) {
        return FILEIO_ERROR;
    }
    return size == 0 ? CreateHeader(file, ivSize, macSize)
                     : ReadHeader(file, (uint64)size, ivSize, macSize);
}

// Flushes (when the handle got that far), closes and frees; -1 when flush or close failed.
static int Destroy(EncFile *file)
{
    int result = 0;
    if (file->key != NULL && file->block.plain != NULL && EncFile_Flush(file) != FILEIO_SUCCESS) {
        result = -1;
    }
    if (FileIO_IsValid(&file->fd) && FileIO_Close(&file->fd)) {
        result = -1;
    }
    if (file->iv != NULL) {
        OPENSSL_cleanse(file->iv, file->header.ivSize);
        free(file->iv);
    }
    free(file->gather);
    free(file->ahead);
    CryptoKeyedMac_Free(file->keyedMac);
    CryptoKey_Free(file->key);
    EncFileFreeBlock(file);
    OPENSSL_cleanse(file, sizeof *file);
    free(file);
    return result;
}

FileIOResult EncFile_OpenEx(EncFile **file, ConstUnicode path, int access, FileIOOpenAction action,
                            int mode, CryptoKey *key)
{
    *file = NULL;
    EncFile *f = (EncFile *)calloc(1, sizeof *f);
    if (f == NULL) {
        return ENCFILE_NO_MEMORY;
    }
    FileIO_Invalidate(&f->fd);
    f->physPos = -1;
    access |= FILEIO_OPEN_ACCESS_READ;
    FileIOResult r = key != NULL ? OpenEncrypted(f, path, access, action, mode, key)
                                 : OpenPlain(f, path, access, action, mode);
    if (r != FILEIO_SUCCESS) {
        Destroy(f);
        return r;
    }
    *file = f;
    return FILEIO_SUCCESS;
}

FileIOResult EncFile_Open(EncFile **file, ConstUnicode path, int access, FileIOOpenAction action,
                          CryptoKey *key)
{
    return EncFile_OpenEx(file, path, access, action, 0600, key);
}

int EncFile_Close(EncFile *file)
{
    return Destroy(file);
}

FileIOResult EncFile_Flush(EncFile *file)
{
    if (file->key == NULL) {
        return FILEIO_SUCCESS;
    }
    EncFileBlock *b = &file->block;
    if (b->valid && b->dirty) {
        FileIOResult r = EncFileWriteBlock(file);
        if (r != FILEIO_SUCCESS) {
            return r;
        }
    }
    if (file->headerDirty) {
        b->blockNo = 0;
        b->valid = TRUE;
        b->dirty = TRUE;
        memset(b->plain, 0, DataSize(file));
        EncodeHeader(&file->header, b->plain);
        FileIOResult r = EncFileWriteBlock(file);
        if (r != FILEIO_SUCCESS) {
            return r;
        }
        file->headerDirty = FALSE;
    }
    return EncFileWriteGathered(file);
}

FileIOResult EncFile_Read(EncFile *file, void *buf, size_t size, size_t *bytesRead)
{
    if (file->key == NULL) {
        return FileIO_Read(&file->fd, buf, size, bytesRead);
    }
    size_t done = 0;
    FileIOResult r = FILEIO_SUCCESS;
    while (done < size) {
        uint64 logicalSize = file->header.logicalSize;
        if (file->pos >= logicalSize) {
            r = FILEIO_READ_ERROR_EOF;
            break;
        }
        uint64 offset = file->pos % DataSize(file);
        uint64 n = MIN(DataSize(file) - offset, MIN(size - done, logicalSize - file->pos));
        r = LoadBlock(file, file->pos / DataSize(file) + 1);
        if (r != FILEIO_SUCCESS) {
            break;
        }
        memcpy((uint8 *)buf + done, file->block.plain + offset, n);
        done += n;
        file->pos += n;
    }
    if (bytesRead != NULL) {
        *bytesRead = done;
    }
    return r;
}

// Gives the buffer block blockNo for a write of n bytes at offset: existing blocks are
// read unless overwritten whole; new blocks start as zeros, and the blocks between the
// end and a new block are written as zeros first.
static FileIOResult TakeBlockForWrite(EncFile *file, uint64 blockNo, uint64 offset, uint64 n)
{
    static const char fn[] = "EncFile_Write";
    EncFileBlock *b = &file->block;
    if (b->valid && b->blockNo == blockNo) {
        return FILEIO_SUCCESS;
    }
    FileIOResult r = FILEIO_SUCCESS;
    if (b->valid && b->dirty && (r = EncFileWriteBlock(file)) != FILEIO_SUCCESS) {
        Log("%s: error 1.\n", fn);
        return r;
    }
    if (blockNo < file->blockCount) {
        if (offset != 0 || n != DataSize(file)) {
            r = EncFileReadBlock(file, blockNo);
            if (r != FILEIO_SUCCESS) {
                Log("%s: error 3.\n", fn);
            }
            return r;
        }
        b->blockNo = blockNo;
        b->valid = TRUE;
        b->dirty = FALSE;
        return FILEIO_SUCCESS;
    }
    memset(b->plain, 0, DataSize(file));
    b->valid = TRUE;
    for (; file->blockCount < blockNo; file->blockCount++) {
        b->blockNo = file->blockCount;
        if ((r = EncFileWriteBlock(file)) != FILEIO_SUCCESS) {
            Log("%s: error 2.\n", fn);
            b->valid = FALSE;
            return r;
        }
    }
    b->blockNo = blockNo;
    b->dirty = FALSE;
    file->blockCount = blockNo + 1;
    return FILEIO_SUCCESS;
}

// Seals a whole block from the caller's bytes, passing by the block buffer: a dirty block it
// holds is written back first (keeping the records in order), and its copy of this block is
// dropped. Only for an existing block or the one after the last.
static FileIOResult WriteWholeBlock(EncFile *file, uint64 blockNo, const uint8 *bytes)
{
    EncFileBlock *b = &file->block;
    if (b->valid && b->dirty && b->blockNo != blockNo) {
        FileIOResult r = EncFileWriteBlock(file);
        if (r != FILEIO_SUCCESS) {
            return r;
        }
    }
    FileIOResult r = EncFileSealAndQueue(file, blockNo, bytes);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    if (b->valid && b->blockNo == blockNo) {
        b->valid = FALSE;
        b->dirty = FALSE;
    }
    file->blockCount = MAX(file->blockCount, blockNo + 1);
    return FILEIO_SUCCESS;
}

FileIOResult EncFile_Write(EncFile *file, const void *buf, size_t size, size_t *bytesWritten)
{
    if (file->key == NULL) {
        return FileIO_Write(&file->fd, buf, size, bytesWritten);
    }
    size_t done = 0;
    FileIOResult r = FILEIO_SUCCESS;
    while (done < size) {
        uint64 blockNo = file->pos / DataSize(file) + 1;
        uint64 offset = file->pos % DataSize(file);
        uint64 n = MIN(DataSize(file) - offset, (uint64)(size - done));
        if (blockNo >= BlockLimit(file)) {
            r = FILEIO_WRITE_ERROR_FBIG;
            break;
        }
        if (offset == 0 && n == DataSize(file) && blockNo <= file->blockCount) {
            r = WriteWholeBlock(file, blockNo, (const uint8 *)buf + done);
            if (r != FILEIO_SUCCESS) {
                break;
            }
        } else {
            r = TakeBlockForWrite(file, blockNo, offset, n);
            if (r != FILEIO_SUCCESS) {
                break;
            }
            memcpy(file->block.plain + offset, (const uint8 *)buf + done, n);
            file->block.dirty = TRUE;
        }
        done += n;
        file->pos += n;
        if (file->pos > file->header.logicalSize) {
            file->header.logicalSize = file->pos;
            file->headerDirty = TRUE;
        }
    }
    if (bytesWritten != NULL) {
        *bytesWritten = done;
    }
    return r;
}

int64 EncFile_Seek(EncFile *file, int64 offset, FileIOSeekOrigin origin)
{
    if (file->key == NULL) {
        return (int64)FileIO_Seek(&file->fd, offset, origin);
    }
    uint64 base;
    switch (origin) {
        case FILEIO_SEEK_BEGIN:
            base = 0;
            break;
        case FILEIO_SEEK_CURRENT:
            base = file->pos;
            break;
        case FILEIO_SEEK_END:
            base = file->header.logicalSize;
            break;
        default:
            NOT_REACHED();
    }
    if (offset >= 0) {
        // The position must stay representable in the result.
        if ((uint64)offset > (uint64)INT64_MAX - MIN(base, (uint64)INT64_MAX)) {
            return -1;
        }
        file->pos = base + (uint64)offset;
    } else {
        uint64 back = (uint64)(-(offset + 1)) + 1;
        file->pos = back > base ? 0 : base - back;
    }
    return (int64)file->pos;
}

int64 EncFile_GetSize(EncFile *file)
{
    if (file->key == NULL) {
        return FileIO_GetSize(&file->fd);
    }
    return (int64)file->header.logicalSize;
}

// Shortens the logical size. The new last record's bytes past the end become zeros on disk
// too, so that a later extension never brings the cut data back.
static Bool Shrink(EncFile *file, uint64 size)
{
    uint64 blockCount = BlocksFor(file, size);
    uint64 lastBlock = blockCount - 1;
    uint64 tail = size % DataSize(file);
    EncFileBlock *b = &file->block;
    if (lastBlock >= 1 && tail != 0 && LoadBlock(file, lastBlock) != FILEIO_SUCCESS) {
        return FALSE;
    }
    file->header.logicalSize = size;
    file->headerDirty = TRUE;
    file->blockCount = blockCount;
    if (b->valid && b->blockNo == lastBlock && lastBlock >= 1 && tail != 0) {
        memset(b->plain + tail, 0, DataSize(file) - tail);
        b->dirty = TRUE;
    }
    if (b->valid && b->blockNo >= blockCount) {
        b->valid = FALSE;
        b->dirty = FALSE;
    }
    return TRUE;
}

Bool EncFile_Truncate(EncFile *file, uint64 size)
{
    if (file->key == NULL) {
        return FileIO_Truncate(&file->fd, size);
    }
    if (size == file->header.logicalSize) {
        return TRUE;
    }
    if (size < file->header.logicalSize) {
        return Shrink(file, size);
    }
    uint64 pos = file->pos;
    static const uint8 zero = 0;
    file->pos = size - 1;
    FileIOResult r = EncFile_Write(file, &zero, 1, NULL);
    file->pos = pos;
    return r == FILEIO_SUCCESS;
}

FileIOResult EncFile_IsEncrypted(ConstUnicode path)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult r = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    uint8 signature[4];
    r = FileIO_Read(&fd, signature, sizeof signature, NULL);
    FileIO_Close(&fd);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    return GetLE32(signature) == ENCFILE_SIGNATURE ? FILEIO_SUCCESS : ENCFILE_BAD_MAGIC;
}

Bool EncFile_HasKey(EncFile *file)
{
    return file->key != NULL;
}

FileIODescriptor *EncFile_GetDescriptor(EncFile *file)
{
    return &file->fd;
}

static const char *const encFileMessages[] = {
    MSG_MAGIC "(msg.encfile.badMagic)Encrypted data file signature bytes missing.",
    MSG_MAGIC "(msg.encfile.badversion)Unsupported encrypted file version.",
    MSG_MAGIC "(msg.encfile.badmac)Message authentication code mismatch.",
    MSG_MAGIC "(msg.encfile.nomem)Memory exhausted.",
    MSG_MAGIC "(msg.encfile.corrupt)Encrypted data file corrupt.",
    MSG_MAGIC "(msg.encfile.crypto)Cryptographic operation failed.",
    MSG_MAGIC "(msg.encfile.needkey)Cannot open encrypted file without key.",
};

const char *EncFile_MsgError(FileIOResult result)
{
    if (result >= ENCFILE_BAD_MAGIC && result <= ENCFILE_NEED_KEY) {
        return encFileMessages[result - ENCFILE_BAD_MAGIC];
    }
    return FileIO_MsgError(result);
}

const char *EncFile_Err2String(FileIOResult result)
{
    const char *text = EncFile_MsgError(result);
    const char *close =
        strncmp(text, MSG_MAGIC "(", sizeof MSG_MAGIC) == 0 ? strchr(text, ')') : NULL;
    return close != NULL ? close + 1 : text;
}
