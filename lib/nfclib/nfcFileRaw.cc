// The raw (byte for byte) and text (line by line) file kinds.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "err.h"
#include "fileIO.h"
#include "nfcInt.h"
#include "utilMem.h"
#include "utilMisc.h"

namespace {

// Provides two file kinds: one passes bytes through unchanged, the other handles one line per call
// and rewrites its line end. Open stores the state and close releases it; in between, read and
// write move data and add to transferred, which the progress methods set against total. total is
// the measured size when reading and the announced size when writing. The latest outcome of a call
// is kept in the state for the error text methods. The clones run both ends of a copy through
// CloneWith, using the kind's own methods.
struct NfcFileRaw {
    FileIODescriptor fd;
    FileIOResult lastResult;
    uint64 transferred;
    uint64 total;
};

// stream stays NULL until fopen has worked, and TxtClose tests for that. windowsEol affects
// writing alone.
struct NfcFileTxt {
    FILE *stream;
    int lastStatus;  // StdIO_Status
    Bool windowsEol;
    uint64 transferred;
    uint64 total;
};

// A size of zero counts as complete, which also avoids a division by zero.
int Percent(uint64 transferred, uint64 total)
{
    return total == 0 ? 100 : (int)(transferred * 100 / total);
}

int NfcFileRawStat(void *impl, uint64 *size, uint64 *usage)
{
    int64 len = FileIO_GetSize(&((NfcFileRaw *)impl)->fd);
    if (len < 0) {
        NfcLogDebug("NfcFileRawStat: Failed to get file size");
        return NFC_FILE_ERROR;
    }
    *size = *usage = (uint64)len;
    return NFC_SUCCESS;
}

int RawResultToNfc(FileIOResult result)
{
    switch (result) {
        case FILEIO_OPEN_ERROR_EXIST:
            return NFC_FILE_EXISTS;
        case FILEIO_FILE_NOT_FOUND:
            return NFC_FILE_MISSING;
        case FILEIO_NO_PERMISSION:
            return NFC_NO_PERMISSION;
        case FILEIO_FILE_NAME_TOO_LONG:
            return NFC_BAD_REQUEST;
        default:
            return NFC_FILE_ERROR;
    }
}

// impl is set before the file is opened, so the caller can hand the state to RawClose after a
// failure too. createdPath is set only once a file has been opened for writing, never for reading.
int NfcFileRawOpen(const char *path, const char *, void **impl, const NfcFileOpenParams *params,
                   char **createdPath)
{
    NfcFileRaw *raw = (NfcFileRaw *)calloc(1, sizeof *raw);
    if (raw == NULL) {
        return NFC_NO_MEMORY;
    }
    *impl = raw;
    // RawClose asks whether the descriptor is valid, and the zeros from calloc need not mean an
    // invalid one.
    FileIO_Invalidate(&raw->fd);
    if (params->reading) {
        raw->lastResult = FileIO_Open(&raw->fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    } else {
        raw->total = params->size;
        // With 0x10 an existing file is emptied. Without it the create fails on one, and
        // RawResultToNfc turns that into NFC_FILE_EXISTS.
        int action = (params->flags & 0x10) ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN_CREATE_SAFE;
        raw->lastResult =
            FileIO_Open(&raw->fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                        (FileIOOpenAction)action);
    }
    if (raw->lastResult != FILEIO_SUCCESS) {
        NfcLogDebug("NfcFileRawOpen: failed to open: %s.\n", FileIO_ErrorEnglish(raw->lastResult));
        return RawResultToNfc(raw->lastResult);
    }
    if (params->reading) {
        uint64 usage;
        return NfcFileRawStat(raw, &raw->total, &usage);
    }
    *createdPath = Util_SafeStrdup(path);
    return NFC_SUCCESS;
}

void RawClose(void *impl)
{
    NfcFileRaw *raw = (NfcFileRaw *)impl;
    if (FileIO_IsValid(&raw->fd)) {
        FileIO_Close(&raw->fd);
    }
    free(raw);
}

ssize_t NfcFileRawRead(void *impl, uint8 *buffer, size_t size)
{
    NfcFileRaw *raw = (NfcFileRaw *)impl;
    size_t got = 0;
    raw->lastResult = FileIO_Read(&raw->fd, buffer, size, &got);
    // The end of the file can come together with bytes, so it is not an error here. A file of 600
    // bytes read in blocks of 512 gives 512, then 88 with the EOF result, then 0, and only the 0
    // ends the caller's loop.
    if (raw->lastResult == FILEIO_READ_ERROR_EOF) {
        NfcLogDebug("NfcFileRawRead: got eof! bytes left = %zu\n", got);
    } else if (raw->lastResult != FILEIO_SUCCESS) {
        NfcLogDebug("NfcFileRawRead: read error %s.\n", FileIO_ErrorEnglish(raw->lastResult));
        return -1;
    }
    raw->transferred += got;
    return (ssize_t)got;
}

ssize_t NfcFileRawWrite(void *impl, const uint8 *data, size_t length, NfcProgressFn, void *)
{
    NfcFileRaw *raw = (NfcFileRaw *)impl;
    size_t written = 0;
    raw->lastResult = FileIO_Write(&raw->fd, data, length, &written);
    if (raw->lastResult != FILEIO_SUCCESS) {
        return -1;
    }
    raw->transferred += written;
    return (ssize_t)written;
}

int RawProgress(void *impl)
{
    NfcFileRaw *raw = (NfcFileRaw *)impl;
    return Percent(raw->transferred, raw->total);
}

const char *RawErrorText(void *impl)
{
    return impl == NULL ? "File not open" : FileIO_ErrorEnglish(((NfcFileRaw *)impl)->lastResult);
}

int RawDelete(const char *path)
{
    if (unlink(path) != 0) {
        NfcLogError("Failed to delete binary file '%s'\n", path);
        return NFC_FILE_ERROR;
    }
    return NFC_SUCCESS;
}

void RawGetInfo(void *impl, NfcFileInfo *info)
{
    NfcPutLE64(info->kindInfo, ((NfcFileRaw *)impl)->total);
}

// Measures by seeking to the end and back. The saved position has to be restored, or the next read
// would start at the end and find nothing.
int NfcFileTxtStat(void *impl, uint64 *size, uint64 *usage)
{
    FILE *stream = ((NfcFileTxt *)impl)->stream;
    fpos_t pos;
    if (fgetpos(stream, &pos) != 0) {
        NfcLogDebug("Failed to get current position: %s", Err_ErrString());
        return NFC_FILE_ERROR;
    }
    if (fseek(stream, 0, SEEK_END) != 0) {
        NfcLogDebug("Failed to seek to end: %s", Err_ErrString());
        return NFC_FILE_ERROR;
    }
    long end = ftell(stream);
    if (end == -1) {
        NfcLogDebug("Failed to get filesize: %s", Err_ErrString());
        return NFC_FILE_ERROR;
    }
    if (fsetpos(stream, &pos) != 0) {
        NfcLogDebug("Failed to restore file position: %s", Err_ErrString());
        return NFC_FILE_ERROR;
    }
    NfcLogDebug("Filesize = %lld\n", (long long)end);
    *size = *usage = (uint64)end;
    return NFC_SUCCESS;
}

int NfcFileTxtOpen(const char *path, const char *, void **impl, const NfcFileOpenParams *params,
                   char **createdPath)
{
    NfcFileTxt *txt = (NfcFileTxt *)calloc(1, sizeof *txt);
    if (txt == NULL) {
        return NFC_NO_MEMORY;
    }
    *impl = txt;
    txt->lastStatus = StdIO_Success;
    txt->windowsEol = (params->flags & 0x2) != 0;
    NfcLogDebug("NfcFileTxtOpen: Converting to %s\n", txt->windowsEol ? "windows" : "unix");
    if (!params->reading) {
        txt->total = params->size;
    }
    // Binary mode keeps the C library from changing line ends itself, so the choice made in
    // NfcFileTxtWrite stands. Opening for writing creates the file or empties an existing one.
    txt->stream = fopen(path, params->reading ? "rb" : "wb");
    if (txt->stream == NULL) {
        NfcLogDebug("NfcFileTxtOpen: failed to open: %s\n", Err_ErrString());
        return NFC_FILE_ERROR;
    }
    if (params->reading) {
        uint64 usage;
        return NfcFileTxtStat(txt, &txt->total, &usage);
    }
    *createdPath = Util_SafeStrdup(path);
    return NFC_SUCCESS;
}

void TxtClose(void *impl)
{
    NfcFileTxt *txt = (NfcFileTxt *)impl;
    if (txt->stream != NULL) {
        fclose(txt->stream);
    }
    free(txt);
}

// Returns one line per call, followed by a single newline byte whatever ended it in the file. A
// line of abc gives 4 bytes and an empty line gives 1, which leaves 0 to mean the end of the file.
ssize_t NfcFileTxtRead(void *impl, uint8 *buffer, size_t size)
{
    NfcFileTxt *txt = (NfcFileTxt *)impl;
    char *line = NULL;
    size_t len = 0;
    txt->lastStatus = StdIO_ReadNextLine(txt->stream, &line, size, &len);
    if (txt->lastStatus == StdIO_EOF) {
        NfcLogDebug("NfcFileTxtRead: got eof!\n");
        return 0;
    }
    // The longest line accepted is two bytes shorter than the buffer. A longer one is an error and
    // is not split, because NfcFileTxtWrite would put a line end after each part.
    if (txt->lastStatus == StdIO_Error || len + 1 >= size) {
        if (txt->lastStatus == StdIO_Success || errno == E2BIG) {
            NfcLogDebug("NfcFileTxtRead: line too long (not a text file?)!\n");
            txt->lastStatus = StdIO_Error;
        } else {
            NfcLogDebug("NfcFileTxtRead: read failed!\n");
        }
        free(line);
        return -1;
    }
    memcpy(buffer, line, len);
    buffer[len] = '\n';
    free(line);
    txt->transferred += len;
    return (ssize_t)len + 1;
}

// Expects one line as NfcFileTxtRead returns it: the last byte is taken for the line end without a
// look at it and replaced by the chosen one. length is returned even when the line end written is
// longer, since callers compare it with what they passed in. For abc and a newline it returns 4,
// though 5 bytes go out with windowsEol.
ssize_t NfcFileTxtWrite(void *impl, const uint8 *data, size_t length, NfcProgressFn, void *)
{
    NfcFileTxt *txt = (NfcFileTxt *)impl;
    // Without this, length - 1 would wrap around to a huge count.
    if (length == 0) {
        return 0;
    }
    size_t body = length - 1;
    size_t written = fwrite(data, 1, body, txt->stream);
    if (written != body) {
        NfcLogDebug("NfcFileTxtWrite: only wrote %zd of %zd\n", written, body);
        return -1;
    }
    const char *eol = txt->windowsEol ? "\r\n" : "\n";
    if (fputs(eol, txt->stream) == EOF) {
        NfcLogDebug("NfcFileTxtWrite: error writing eol: %s\n", Err_ErrString());
        return -1;
    }
    txt->transferred += body;
    return (ssize_t)length;
}

int TxtProgress(void *impl)
{
    NfcFileTxt *txt = (NfcFileTxt *)impl;
    return Percent(txt->transferred, txt->total);
}

const char *TxtErrorText(void *impl)
{
    if (impl == NULL) {
        return "File not open";
    }
    switch (((NfcFileTxt *)impl)->lastStatus) {
        case StdIO_Error:
            return "Generic file IO error";
        case StdIO_EOF:
            return "End of file";
        default:
            return "Success";
    }
}

int TxtDelete(const char *path)
{
    if (unlink(path) != 0) {
        NfcLogError("Failed to delete text file '%s'\n", path);
        return NFC_FILE_ERROR;
    }
    return NFC_SUCCESS;
}

void TxtGetInfo(void *impl, NfcFileInfo *info)
{
    NfcPutLE64(info->kindInfo, ((NfcFileTxt *)impl)->total);
}

// 256 KiB per block, which also limits the length of a line in NfcFileTxtClone.
const size_t kCloneBuffer = 262144;

// A kind's clone: the destination is opened with the kind's own open and filled block by
// block from the open source.
int CloneWith(const char *kind, int (*open)(const char *, const char *, void **,
                                            const NfcFileOpenParams *, char **),
              void (*close)(void *), ssize_t (*read)(void *, uint8 *, size_t),
              ssize_t (*write)(void *, const uint8 *, size_t, NfcProgressFn, void *),
              int (*progress)(void *), void *src, const char *dstPath,
              const NfcFileOpenParams *params, NfcProgressFn report, void *reportData)
{
    uint8 *buffer = (uint8 *)malloc(kCloneBuffer);
    if (buffer == NULL) {
        return NFC_NO_MEMORY;
    }
    void *dst = NULL;
    char *created = NULL;
    int code = open(dstPath, NULL, &dst, params, &created);
    free(created);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: file open failed\n", kind);
        // An open can fail after it has allocated its state, which must then be released here. If
        // the allocation itself failed, dst is still NULL.
        if (dst != NULL) {
            close(dst);
        }
        free(buffer);
        return code;
    }
    for (;;) {
        ssize_t got = read(src, buffer, kCloneBuffer);
        if (got < 0) {
            NfcLogError("%s: read failed\n", kind);
            code = NFC_FILE_ERROR;
            break;
        }
        if (got == 0) {
            NfcLogDebug("%s: got eof with source file\n", kind);
            break;
        }
        // No callback is passed down, as neither of the two write methods uses one; the caller
        // hears of the progress below, once the block is written.
        ssize_t put = write(dst, buffer, (size_t)got, NULL, NULL);
        if (put != got) {
            NfcLogError("%s: write failed. expected %d, got  %d\n", kind, (int)got, (int)put);
            code = NFC_FILE_ERROR;
            break;
        }
        if (report != NULL && !report(reportData, progress(dst))) {
            code = NFC_SESSION_TERMINATED;
            break;
        }
    }
    close(dst);
    free(buffer);
    return code;
}

// Copying starts at the source's current position, so the result is complete only if nothing has
// been read from the source before.
int NfcFileRawClone(void *impl, const char *dstPath, const NfcFileOpenParams *params,
                    NfcProgressFn progress, void *data)
{
    return CloneWith("NfcFileRawClone", NfcFileRawOpen, RawClose, NfcFileRawRead, NfcFileRawWrite,
                     RawProgress, impl, dstPath, params, progress, data);
}

// Lines are written with the line end chosen by params->flags, so the copy can differ in size from
// its source.
int NfcFileTxtClone(void *impl, const char *dstPath, const NfcFileOpenParams *params,
                    NfcProgressFn progress, void *data)
{
    return CloneWith("NfcFileTxtClone", NfcFileTxtOpen, TxtClose, NfcFileTxtRead, NfcFileTxtWrite,
                     TxtProgress, impl, dstPath, params, progress, data);
}

}  // namespace

const NfcFileOps NfcFileRawOps = {NfcFileRawOpen, RawClose,       NfcFileRawRead, NfcFileRawWrite,
                                  NfcFileRawStat, RawProgress,    RawErrorText,   RawDelete,
                                  RawGetInfo,     NfcFileRawClone};

// Keeps the same order as the raw table. The two kinds share no methods here, because each casts
// impl to its own state type.
const NfcFileOps NfcFileTxtOps = {NfcFileTxtOpen, TxtClose,       NfcFileTxtRead, NfcFileTxtWrite,
                                  NfcFileTxtStat, TxtProgress,    TxtErrorText,   TxtDelete,
                                  TxtGetInfo,     NfcFileTxtClone};
