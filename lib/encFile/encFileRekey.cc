// Re-keying an encrypted file through a copy beside it.
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoRandom.h"
#include "encFileInt.h"
#include "file.h"
#include "str.h"

#define PLAIN_CHUNK_SIZE 16384

static size_t ChunkSize(EncFile *source, EncFile *target)
{
    if (EncFile_HasKey(source)) {
        return source->header.dataSize;
    }
    if (EncFile_HasKey(target)) {
        return target->header.dataSize;
    }
    return PLAIN_CHUNK_SIZE;
}

// Copies size bytes from the source's position to the target's, a record's data at a time.
static FileIOResult EncFileCopyData(EncFile *source, EncFile *target, uint64 size)
{
    size_t chunkSize = ChunkSize(source, target);
    uint8 *chunk = (uint8 *)malloc(chunkSize);
    if (chunk == NULL) {
        return ENCFILE_NO_MEMORY;
    }
    FileIOResult r = FILEIO_SUCCESS;
    for (uint64 done = 0; r == FILEIO_SUCCESS && done < size;) {
        size_t n = (size_t)MIN((uint64)chunkSize, size - done);
        r = EncFile_Read(source, chunk, n, NULL);
        if (r == FILEIO_SUCCESS) {
            r = EncFile_Write(target, chunk, n, NULL);
        }
        done += n;
    }
    OPENSSL_cleanse(chunk, chunkSize);
    free(chunk);
    return r;
}

FileIOResult EncFileCopy(ConstUnicode path, CryptoKey *oldKey, ConstUnicode tmpPath,
                         CryptoKey *newKey)
{
    EncFile *source;
    FileIOResult r = EncFile_Open(&source, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, oldKey);
    if (r != FILEIO_SUCCESS) {
        return r;
    }
    int64 size = EncFile_GetSize(source);
    if (size < 0) {
        EncFile_Close(source);
        return FILEIO_ERROR;
    }
    EncFile *target;
    r = EncFile_OpenEx(&target, tmpPath, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN_CREATE_SAFE, 0600, newKey);
    if (r != FILEIO_SUCCESS) {
        EncFile_Close(source);
        return r;
    }
    r = EncFileCopyData(source, target, (uint64)size);
    EncFile_Close(source);
    if (EncFile_Close(target) != 0 && r == FILEIO_SUCCESS) {
        r = FILEIO_ERROR;
    }
    if (r != FILEIO_SUCCESS) {
        File_UnlinkNoFollow(tmpPath);
    }
    return r;
}

static void FreeRekey(EncFileRekey *rekey)
{
    free(rekey->path);
    free(rekey->tmpPath);
    free(rekey);
}

FileIOResult EncFile_RekeyBegin(ConstUnicode path, CryptoKey *oldKey, CryptoKey *newKey,
                                EncFileRekey **rekey)
{
    *rekey = NULL;
    uint32 tag;
    if (CryptoRandom_GetBytes(&tag, sizeof tag) != CRYPTO_ERROR_SUCCESS) {
        return ENCFILE_CRYPTO_FAILED;
    }
    EncFileRekey *rk = (EncFileRekey *)calloc(1, sizeof *rk);
    if (rk == NULL) {
        return ENCFILE_NO_MEMORY;
    }
    rk->path = strdup(path);
    rk->tmpPath = Str_Asprintf(NULL, "%s.tmp%08lx", path, (unsigned long)tag);
    if (rk->path == NULL || rk->tmpPath == NULL) {
        FreeRekey(rk);
        return ENCFILE_NO_MEMORY;
    }
    FileIOResult r = EncFileCopy(path, oldKey, rk->tmpPath, newKey);
    if (r != FILEIO_SUCCESS) {
        FreeRekey(rk);
        return r;
    }
    *rekey = rk;
    return FILEIO_SUCCESS;
}

FileIOResult EncFile_RekeyCommit(EncFileRekey *rekey)
{
    FileIOResult r = FILEIO_SUCCESS;
    // The new copy keeps its own permissions; it is synced, renamed and its folder synced.
    if (!File_ReplaceEx(rekey->path, rekey->tmpPath, FALSE)) {
        File_UnlinkNoFollow(rekey->tmpPath);
        r = FILEIO_ERROR;
    }
    FreeRekey(rekey);
    return r;
}

void EncFile_RekeyAbort(EncFileRekey *rekey)
{
    File_UnlinkNoFollow(rekey->tmpPath);
    FreeRekey(rekey);
}
