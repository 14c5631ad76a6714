// Sector I/O through a sector cipher: the file holds cipher text, the caller's buffers
// plain text. Writes are encrypted into an aligned bounce buffer before they are queued;
// reads land in one and are decrypted into the caller's entries when they complete.
#include <stdlib.h>
#include <string.h>

#include "cryptoError.h"
#include "encryption.h"
#include "sectorCipher.h"
#include "utilMem.h"
#include "vm_assert.h"

#define CRYPT_SECTOR 512

namespace {

// Walks a scatter list in 512-byte steps. A sector that lies inside one entry is used in
// place; one that straddles entries, or the trailing partial one, is gathered in scratch.
struct SectorWalker {
    const struct iovec *entries;
    int count;
    int index;
    size_t offset;
    // Where the last step began, kept so that WalkerScatter can write back to that place and
    // LastSectorDone can take the same step again.
    int prevIndex;
    size_t prevOffset;
    uint8 *scratch;
    Bool viaScratch;
};

void WalkerInit(SectorWalker *w, const struct iovec *entries, int count)
{
    // This drops the scratch pointer without freeing it, so a walker that holds scratch must not
    // be initialised again; a request initialises its walker once.
    memset(w, 0, sizeof *w);
    w->entries = entries;
    w->count = count;
}

// The next step's memory and length (0 at the end of the list).
size_t WalkerStep(SectorWalker *w, uint8 **data)
{
    w->prevIndex = w->index;
    w->prevOffset = w->offset;
    w->viaScratch = FALSE;
    // Passes used-up and empty entries. An in-place step that ends exactly at an entry's end
    // leaves the index on it, and the next call moves on from here.
    while (w->index < w->count && w->offset >= w->entries[w->index].iov_len) {
        w->index++;
        w->offset = 0;
    }
    if (w->index >= w->count) {
        return 0;
    }
    const struct iovec *e = &w->entries[w->index];
    if (e->iov_len - w->offset >= CRYPT_SECTOR) {
        *data = (uint8 *)e->iov_base + w->offset;
        w->offset += CRYPT_SECTOR;
        return CRYPT_SECTOR;
    }
    // Fewer than 512 bytes are left in this entry. With entries of 700 and 324 bytes, the first
    // step is in place, the second gathers 188 + 324 = 512 bytes here, and the third returns 0.
    if (w->scratch == NULL) {
        w->scratch = (uint8 *)Util_SafeMalloc(CRYPT_SECTOR);
    }
    size_t got = 0;
    while (got < CRYPT_SECTOR && w->index < w->count) {
        e = &w->entries[w->index];
        size_t take = e->iov_len - w->offset;
        if (take > CRYPT_SECTOR - got) {
            take = CRYPT_SECTOR - got;
        }
        memcpy(w->scratch + got, (uint8 *)e->iov_base + w->offset, take);
        got += take;
        w->offset += take;
        if (w->offset >= e->iov_len) {
            w->index++;
            w->offset = 0;
        }
    }
    w->viaScratch = TRUE;
    *data = w->scratch;
    return got;
}

// Copies n bytes of the scratch back into the entries from the last step's start.
void WalkerScatter(SectorWalker *w, size_t n)
{
    // The saved start may sit at the very end of a used-up entry; the first copy is then 0 bytes
    // long and the loop goes on to the next entry.
    int index = w->prevIndex;
    size_t offset = w->prevOffset;
    size_t done = 0;
    while (done < n && index < w->count) {
        const struct iovec *e = &w->entries[index];
        size_t take = e->iov_len - offset;
        if (take > n - done) {
            take = n - done;
        }
        memcpy((uint8 *)e->iov_base + offset, w->scratch + done, take);
        done += take;
        index++;
        offset = 0;
    }
}

void WalkerFreeScratch(SectorWalker *w)
{
    free(w->scratch);
    // Clearing the pointer makes a second call harmless: LastSectorDone frees the scratch, and
    // RequestFree does so again later.
    w->scratch = NULL;
}

// One queued operation, allocated by DiskLibCryptQueue and passed as the client data of each
// completion. It owns the entry copy, the bounce buffer and the walker's scratch; RequestDone
// frees them all. The caller's data buffers are only pointed to, so they must stay valid until the
// request completes.
struct CryptRequest {
    AIOMgrHandle *handle;
    SectorCipher *cipher;
    uint64 firstSector;
    Bool isWrite;
    AIOMgrResult *syncResult;
    uint64 offset;
    uint64 length;
    AIOMgrCallback callback;
    void *data;
    struct iovec *entries;  // private copy of the caller's list
    int numEntries;
    uint8 *bounce;
    uint64 rounded;
    struct iovec bounceEntry;
    struct iovec lastSectorEntry;
    SectorWalker walker;
};

AIOMgrResult CryptoFailure(CryptoError err)
{
    return AIOMgr_MakeResult(AIOMGR_KIND_CRYPTO, err == CRYPTO_ERROR_SUCCESS ? 1 : err);
}

void RequestFree(CryptRequest *req)
{
    WalkerFreeScratch(&req->walker);
    free(req->bounce);
    free(req->entries);
    free(req);
}

// Decrypts the bounce buffer into the caller's entries.
AIOMgrResult DecryptIntoEntries(CryptRequest *req)
{
    SectorWalker *w = &req->walker;
    WalkerInit(w, req->entries, req->numEntries);
    uint8 *step = NULL;
    size_t n;
    for (uint64 i = 0; (n = WalkerStep(w, &step)) != 0; i++) {
        // The cipher puts out a full sector even when fewer bytes are wanted, so a partial or
        // straddling step is decrypted into scratch and only its n bytes are copied out. On a
        // failure, earlier sectors are already in the caller's entries.
        CryptoError err =
            SectorCipher_Crypt(FALSE, req->cipher, req->firstSector + i,
                               req->bounce + i * CRYPT_SECTOR, w->viaScratch ? w->scratch : step);
        if (err != CRYPTO_ERROR_SUCCESS) {
            return CryptoFailure(err);
        }
        if (w->viaScratch) {
            WalkerScatter(w, n);
        }
    }
    return AIOMGR_KIND_SUCCESS;
}

void RequestDone(void *data, void *cookie, uint64 bytes, int, AIOMgrResult result)
{
    CryptRequest *req = (CryptRequest *)data;
    if (!req->isWrite && AIOMGR_IS_SUCCESS(result)) {
        result = DecryptIntoEntries(req);
    }
    if (!AIOMGR_IS_SUCCESS(result) && !req->isWrite) {
        // Never hand out bytes that were not decrypted.
        bytes = AIOMGR_KIND(result) == AIOMGR_KIND_CRYPTO ? 0 : bytes;
    }
    // The file transfer covers whole sectors, but the caller asked for length: a 1300-byte request
    // moves 1536 bytes and reports 1300.
    if (bytes > req->length) {
        bytes = req->length;
    }
    if (req->syncResult != NULL) {
        *req->syncResult = result;
    }
    // Copied out because the request is freed before the callback runs.
    AIOMgrCallback callback = req->callback;
    void *clientData = req->data;
    RequestFree(req);
    if (callback != NULL) {
        callback(clientData, cookie, bytes, 0, result);
    }
}

// Queues on the manager; a call it refuses outright completes the request with its result.
void RequestQueue(CryptRequest *req, struct iovec *entry, Bool isWrite, uint64 offset,
                  uint64 length, AIOMgrCallback done)
{
    AIOMgrResult r = AIOMgr_Queue(req->handle, entry, 1, isWrite, offset, length, NULL, done, req);
    if (r != AIOMGR_RESULT_ASYNC) {
        done(req, NULL, 0, 0, r);
    }
}

void LastSectorDone(void *data, void *cookie, uint64, int, AIOMgrResult result)
{
    CryptRequest *req = (CryptRequest *)data;
    if (!AIOMGR_IS_SUCCESS(result)) {
        RequestDone(req, cookie, 0, 0, result);  // nothing is written
        return;
    }
    uint8 *sector = (uint8 *)req->lastSectorEntry.iov_base;
    uint64 sectorNumber = req->firstSector + req->length / CRYPT_SECTOR;
    CryptoError err = SectorCipher_Crypt(FALSE, req->cipher, sectorNumber, sector, sector);
    SectorWalker *w = &req->walker;
    // Back to the start of the partial step that ended the loop in StartWrite, so that the same
    // tail bytes are gathered again.
    w->index = w->prevIndex;
    w->offset = w->prevOffset;
    uint8 *tail = NULL;
    size_t n = WalkerStep(w, &tail);
    if (n == 0) {
        NOT_REACHED();
    }
    // Only the first n bytes are replaced; the rest of the sector keeps what the file held, now in
    // plain text, until it is encrypted again below.
    memcpy(sector, tail, n);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = SectorCipher_Crypt(TRUE, req->cipher, sectorNumber, sector, sector);
    }
    WalkerFreeScratch(w);
    if (err != CRYPTO_ERROR_SUCCESS) {
        RequestDone(req, cookie, 0, 0, CryptoFailure(err));
        return;
    }
    RequestQueue(req, &req->bounceEntry, TRUE, req->offset, req->rounded, RequestDone);
}

// Encrypts the caller's whole sectors into the bounce buffer, then writes, first reading
// the stored last sector when the length ends inside it.
void StartWrite(CryptRequest *req)
{
    SectorWalker *w = &req->walker;
    WalkerInit(w, req->entries, req->numEntries);
    uint8 *step = NULL;
    uint64 i = 0;
    // Reads the caller's memory and writes only to the bounce buffer, so the plain text stays
    // unchanged. The loop stops at the end of the list or at a partial tail; a cipher failure ends
    // the request before anything is queued.
    while (WalkerStep(w, &step) == CRYPT_SECTOR) {
        CryptoError err = SectorCipher_Crypt(TRUE, req->cipher, req->firstSector + i, step,
                                             req->bounce + i * CRYPT_SECTOR);
        if (err != CRYPTO_ERROR_SUCCESS) {
            RequestDone(req, NULL, 0, 0, CryptoFailure(err));
            return;
        }
        i++;
    }
    if (req->length % CRYPT_SECTOR == 0) {
        RequestQueue(req, &req->bounceEntry, TRUE, req->offset, req->rounded, RequestDone);
        return;
    }
    // For a length of 1300 this is offset + 1024: the stored sector is read into the bounce
    // buffer's last 512 bytes, and LastSectorDone merges the remaining 276 bytes into it.
    uint64 lastOffset = req->offset + req->length / CRYPT_SECTOR * CRYPT_SECTOR;
    RequestQueue(req, &req->lastSectorEntry, FALSE, lastOffset, CRYPT_SECTOR, LastSectorDone);
}

}  // namespace

// firstSector numbers the sectors for the cipher, while offset places them in the file. The
// entries must add up to length: the cipher loops follow the entries, but the bounce buffer is
// sized from length.
AIOMgrResult DiskLibCryptQueue(SectorCipher *cipher, AIOMgrHandle *handle,
                               const struct iovec *entries, int numEntries, Bool isWrite,
                               uint64 offset, uint64 length, AIOMgrCallback callback, void *data,
                               uint64 firstSector)
{
    if (cipher == NULL) {
        return AIOMgr_Queue(handle, entries, numEntries, isWrite, offset, length, NULL, callback,
                            data);
    }
    AIOMgrResult syncResult = AIOMGR_RESULT_ASYNC;
    CryptRequest *req = (CryptRequest *)Util_SafeCalloc(1, sizeof *req);
    req->handle = handle;
    req->cipher = cipher;
    req->firstSector = firstSector;
    req->isWrite = isWrite;
    req->syncResult = callback == NULL ? &syncResult : NULL;
    req->offset = offset;
    req->length = length;
    req->callback = callback;
    req->data = data;
    req->numEntries = numEntries;
    // The caller's array need not outlive this call, since the completions walk this copy; at
    // least one element is allocated, even for an empty list.
    req->entries =
        (struct iovec *)Util_SafeMalloc(sizeof(struct iovec) * (numEntries > 0 ? numEntries : 1));
    memcpy(req->entries, entries, sizeof(struct iovec) * numEntries);
    req->rounded = (length + CRYPT_SECTOR - 1) / CRYPT_SECTOR * CRYPT_SECTOR;
    void *bounce = NULL;
    if (posix_memalign(&bounce, 4096, req->rounded > 0 ? req->rounded : CRYPT_SECTOR) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    req->bounce = (uint8 *)bounce;
    req->bounceEntry = {req->bounce, req->rounded};
    req->lastSectorEntry = {req->bounce + (req->rounded > 0 ? req->rounded - CRYPT_SECTOR : 0),
                            CRYPT_SECTOR};

    // Either branch may complete and free the request before it returns, for example when the
    // manager refuses the call, so req must not be touched below this point.
    if (isWrite) {
        StartWrite(req);
    } else {
        RequestQueue(req, &req->bounceEntry, FALSE, offset, req->rounded, RequestDone);
    }
    if (callback != NULL) {
        return AIOMGR_RESULT_ASYNC;
    }
    // Without a callback, RequestDone delivers the result through syncResult, a local of this
    // function, so the request has to finish before the return.
    AIOMgr_Wait(handle, FALSE, NULL);
    return syncResult;
}
