// Descriptors on disk: opening them by kind, locking, opening their extents, encrypted
// packages, and writing them back so that no reader ever meets half a text.
#include "descriptorStorage.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "createParam.h"
#include "crypto.h"
#include "encryption.h"
#include "cryptoHash.h"
#include "dynbuf.h"
#include "file.h"
#include "fileIO.h"
#include "keySafe.h"
#include "log.h"
#include "plugin.h"
#include "sectorCipher.h"
#include "unicode.h"
#include "utilMem.h"

// Turns a descriptor path into a parsed record with its extents open, and stores a changed or new
// record again. DescriptorOpen settles the kind first, and OpenByType then picks the opener; plain
// and decrypted texts both go through ParseAndOpen, which parses before DescriptorOpenExtents
// builds the extent list. The list has no container of its own: its nodes live in the client area
// of the extents. The data key travels with the parse, to the extents and then to the caller or
// back to its release. DescriptorWrite goes the other way for records marked dirty, and the plain
// and encrypted forms both end in DescriptorWriteFile.
#define DSCPTR "DISKLIB-DSCPTR: "

/*
 * Extent lists.
 */

static DiskLibExtentNode *NodeOf(DiskLibExtent *extent)
{
    // The node is the client area that the extent's Open reserves, so this holds just for extents
    // opened with sizeof(DiskLibExtentNode) as the client size.
    return (DiskLibExtentNode *)extent->layer.client;
}

// Walks from node to node and accepts NULL as the empty list. The extents must not be used
// afterwards.
void DescriptorCloseExtents(DiskLibExtent *firstExtent)
{
    for (DiskLibExtent *e = firstExtent; e != NULL;) {
        // The node is part of the extent, so the link has to be read before Close takes the extent
        // down.
        DiskLibExtentNode *next = NodeOf(e)->next;
        DiskLibExtentGetOps(e)->Close(e);
        e = next != NULL ? next->extent : NULL;
    }
}

// Gives back what the record holds beyond its own memory, then frees the record. The open extents
// are not closed here; a caller that has a list closes it with DescriptorCloseExtents.
void DescriptorRelease(DiskLibDescriptor *desc)
{
    if (desc == NULL) {
        return;
    }
    if (desc->aioOpen) {
        AIOMgr_Close(desc->aio);
        desc->aioOpen = FALSE;
    }
    // The plugin field is taken as a plug-in handle for this type alone, so the type must not be
    // changed while a handle is held.
    if (desc->type == DESCRIPTOR_TYPE_PLUGIN) {
        Plugin_Release((PluginHandle *)desc->plugin);
        desc->plugin = NULL;
    }
    DescriptorFree(desc);
}

// Puts name into the directory of descriptorPath: with the directory part "d" and the name "b" the
// result is "d/b". The string is new and the caller frees it.
char *DescriptorRemotePath(const char *descriptorPath, const char *name)
{
    char *dir = NULL;
    File_GetPathName(descriptorPath, &dir, NULL);
    std::string joined = std::string(dir != NULL ? dir : "") + "/" + name;
    free(dir);
    return Util_SafeStrdup(joined.c_str());
}

// Takes the file lock with the access that the open flags ask for, and read access in any case. On
// success the lock stays in desc->lock, where DescriptorOpenExtents finds its token and does not
// lock a second time.
DiskLibError DescriptorLock(DiskLibDescriptor *desc, uint32 openFlags)
{
    FileIO_Init(&desc->lock, desc->fileName);
    desc->lockFlags = DiskLibOpenFlagsToFileAccess(openFlags) | FILEIO_OPEN_ACCESS_READ;
    FileIOResult result = FileIO_Lock(&desc->lock, (int)desc->lockFlags);
    if (result != FILEIO_SUCCESS) {
        // A failed attempt leaves the lock field invalidated, so that a later look at it does not
        // take leftovers for a held lock.
        FileIO_Cleanup(&desc->lock);
        FileIO_Invalidate(&desc->lock);
        Log(DSCPTR "Couldn't lock descriptor file %s: %s (%d).\n", desc->fileName,
            FileIO_ErrorEnglish(result), (int)result);
        return DiskLibMakeErrorFromFileIO(result);
    }
    return DISKLIB_SUCCESS;
}

static bool IsRemote(const DiskLibDescriptor *desc)
{
    return strncasecmp(desc->fileName, "http://", 7) == 0 && desc->memText != NULL;
}

// The extent line of a remote disk's SPARSE or FLAT extent, at the descriptor's directory.
static DiskLibError RemoteLocation(const DiskLibDescriptor *desc, const DescriptorExtent &ext,
                                   std::string *location)
{
    static const char *const fn = "DescriptorComposeRemoteDiskExtentLine";
    const char *text = ext.location != NULL ? ext.location : "";
    // The name is what stands between the first and the last quote. For "disk-f001" 0 the quotes
    // are at 0 and 10, so 10 - 0 - 1 = 9 characters are taken from position 1. A single quote
    // makes both pointers equal and is refused like none at all.
    const char *first = strchr(text, '"');
    const char *last = first != NULL ? strrchr(text, '"') : NULL;
    if (first == NULL || last == first) {
        Log(DSCPTR "%s: Failed to parse %s quote in extent line.", fn,
            first == NULL ? "first" : "last");
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    std::string name(first + 1, last - first - 1);
    std::string url = name;
    // A name that is already a URL is used as it stands. A full path has its directories cut off
    // first, so /a/b/disk becomes disk, and is then looked for beside the descriptor like a
    // relative name. What followed the closing quote is dropped, and a FLAT extent gets an offset
    // of 0 instead.
    if (name.compare(0, 7, "http://") != 0) {
        if (File_IsFullPath(name.c_str())) {
            name = name.substr(name.rfind('/') + 1);
        }
        char *joined = DescriptorRemotePath(desc->fileName, name.c_str());
        url = joined;
        free(joined);
    }
    *location = "\"" + url + "\"" + (ext.type == DESCRIPTOR_EXTENT_FLAT ? " 0" : "");
    return DISKLIB_SUCCESS;
}

// Opens the extents in the order of the record and chains them, so that they cover the disk
// without gaps from sector 0. On failure the extents opened so far are closed and *firstExtent is
// NULL. With no extents in the record the call succeeds and *firstExtent stays NULL.
DiskLibError DescriptorOpenExtents(DiskLibDescriptor *desc, uint32 openFlags,
                                   SectorCipher *dataKey, DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    bool remote = IsRemote(desc);
    // A remote descriptor has no local file to lock. For the others an existing token means the
    // lock was taken earlier and is kept.
    if (!remote && desc->lock.lockToken == NULL) {
        DiskLibError err = DescriptorLock(desc, openFlags);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    char *dirPart = NULL;
    File_GetPathName(desc->fileName, &dirPart, NULL);
    // Relative extent names are resolved against the descriptor's directory; a bare file name has
    // none, so the current directory stands in.
    std::string dir = dirPart != NULL && dirPart[0] != '\0' ? dirPart : ".";
    free(dirPart);

    DiskLibExtentNode *tail = NULL;
    uint64 start = 0;
    for (int32 i = 0; i < desc->extentCount; i++) {
        const DescriptorExtent &ext = desc->extents[i];
        // A ZELDRA extent contradicts these two sparse create types, so the record is corrected in
        // memory. Marking it dirty lets the next DescriptorWrite store the correction.
        if (ext.type == DESCRIPTOR_EXTENT_ZELDRA &&
            (desc->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE ||
             desc->createType == DISKLIB_CREATETYPE_ZELDRA_SPARSE)) {
            desc->createType = DISKLIB_CREATETYPE_ZELDRA;
            desc->dirty = TRUE;
        }
        std::string location = ext.location != NULL ? ext.location : "";
        // Type and location are adapted in local copies. The record keeps the keyword and text it
        // was parsed with, so composing it again is not affected by how an extent was opened.
        int32 type = ext.type;
        DiskLibError err = DISKLIB_SUCCESS;
        if (type == DESCRIPTOR_EXTENT_ZELDRASPARSE) {
            location += "zeldraSparse";
            type = DESCRIPTOR_EXTENT_SPARSE;
        } else if (type == DESCRIPTOR_EXTENT_ZELDRA) {
            // The flat back-end serves this type; the location is extended by the offset 0 that a
            // flat extent line carries after its file name.
            location += " 0";
            type = DESCRIPTOR_EXTENT_FLAT;
        } else if (remote && (type == DESCRIPTOR_EXTENT_SPARSE || type == DESCRIPTOR_EXTENT_FLAT)) {
            err = RemoteLocation(desc, ext, &location);
        }
        const DiskLibExtentOps *ops = NULL;
        // An error from the remote location falls through the next two steps untouched, so there
        // is a single place for the cleanup.
        if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLibExtentOpsForType(type, &ops);
        }
        DiskLibExtent *extent = NULL;
        if (DISKLIB_IS_SUCCESS(err)) {
            // The lock flag is removed because locking is done once, on the descriptor. The node
            // size passed here reserves the client area that NodeOf relies on, and start tells the
            // extent where it lies on the disk.
            err = ops->Open(openFlags & ~DISKLIB_OPEN_LOCK, ext.access, location.c_str(),
                            dir.c_str(), sizeof(DiskLibExtentNode), start, ext.size, dataKey,
                            &extent);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            // The extent that failed was not linked yet, so the list holds just those that opened
            // and closing it touches nothing twice.
            DescriptorCloseExtents(*firstExtent);
            *firstExtent = NULL;
            return err;
        }
        // The list links nodes, while callers work with extents, so the node also needs the way
        // back to its extent. Both directions must be set before the node is reachable from the
        // tail.
        DiskLibExtentNode *node = NodeOf(extent);
        node->extent = extent;
        node->access = ext.access;
        node->start = start;
        node->length = ext.size;
        node->next = NULL;
        if (tail == NULL) {
            *firstExtent = extent;
        } else {
            tail->next = node;
        }
        tail = node;
        // Extents follow each other directly: sizes of 4096 and 2048 sectors give starts of 0 and
        // 4096, and a third extent would start at 6144.
        start += ext.size;
        if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
            Log(DSCPTR "Opened [%d]: %s (%#x)\n", i, ext.location != NULL ? ext.location : "",
                openFlags);
        }
    }
    return DISKLIB_SUCCESS;
}

// Parses the text from source, then opens its extents with the data key it names.
static DiskLibError ParseAndOpen(DescriptorLineSource source, void *sourceData,
                                 DiskLibDescriptor *desc, uint32 openFlags,
                                 KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                                 DiskLibExtent **firstExtent, SectorCipher **dataKey)
{
    // The parser hands back a reference of its own to the data key, or leaves this NULL when the
    // text names none. From here on the reference must be passed on or released exactly once.
    SectorCipher *key = NULL;
    DiskLibError err =
        DescriptorParseNormal(source, sourceData, desc, openFlags, userRing, keyList, &key);
    if (DISKLIB_IS_SUCCESS(err)) {
        // The text has been read to its end, so the descriptor's handle is closed before the
        // extents are opened. An embedded descriptor lies inside one of those extent files, which
        // would otherwise be opened a second time alongside it.
        if (desc->aioOpen) {
            AIOMgr_Close(desc->aio);
            desc->aioOpen = FALSE;
        }
        err = DescriptorOpenExtents(desc, openFlags, key, firstExtent);
    }
    // The reference moves to the caller on success if it asked for the key. In the other cases, a
    // failure or a NULL dataKey, it is released here, and *dataKey is not touched.
    if (DISKLIB_IS_SUCCESS(err) && dataKey != NULL) {
        *dataKey = key;
    } else if (key != NULL) {
        SectorCipher_Release(key);
    }
    return err;
}

// Parses a text held in memory. The cursor points into bytes without copying them, so the buffer
// has to outlive the call, but the lines handed to the parser are new strings. The length decides
// where the text ends; no terminator is needed.
DiskLibError DescriptorParseBuffer(const uint8 *bytes, size_t length, DiskLibDescriptor *desc,
                                   uint32 openFlags, KeySafeUserRing *userRing,
                                   DiskLibKeyList *keyList, DiskLibExtent **firstExtent,
                                   SectorCipher **dataKey)
{
    DescriptorBufferCursor cursor = {(const char *)bytes, (const char *)bytes + length};
    return ParseAndOpen(DescriptorBufferNextLine, &cursor, desc, openFlags, userRing, keyList,
                        firstExtent, dataKey);
}

/*
 * Encrypted packages.
 */

void DescriptorPackageBytes(const uint8 *bytes, uint32 length, DynBuf *buffer)
{
    // A chunk is a 32-bit length in the machine's byte order followed by that many bytes, without
    // padding. Three bytes of data therefore take up seven, and an empty chunk takes four.
    DynBuf_Append(buffer, &length, sizeof length);
    DynBuf_Append(buffer, bytes, length);
}

// Takes the next chunk off the front. The chunk points into the caller's buffer and is valid as
// long as that is. On FALSE the cursor and the remaining count are unchanged.
Bool DescriptorUnpackageBytes(const uint8 **cursor, uint64 *remaining, const uint8 **chunk,
                              uint32 *chunkLength)
{
    if (*remaining < sizeof(uint32)) {
        return FALSE;
    }
    uint32 length;
    // Chunks have arbitrary lengths, so a length field may lie at an odd address and has to be
    // copied out rather than read in place.
    memcpy(&length, *cursor, sizeof length);
    // The check above guarantees that the subtraction cannot wrap. With 10 bytes remaining, 6 are
    // left after the length field: a length of 6 is accepted, and 7 is refused.
    if (length > *remaining - sizeof length) {
        return FALSE;
    }
    *chunk = *cursor + sizeof length;
    *chunkLength = length;
    *cursor += sizeof length + length;
    *remaining -= sizeof length + length;
    return TRUE;
}

// Reads a package as DescriptorFileEncrypt lays it out: the open information, the key safe, the
// cipher text. Each output may be NULL, and cipher decides whether the third chunk is looked at;
// cipherLength is needed whenever cipher is given. Bytes after the last chunk are ignored, so a
// package may lie in a larger zero-filled area. On success the caller owns the key safe and the
// cipher copy.
DiskLibError DescriptorReadEncDescFromBuf(const uint8 *bytes, uint64 size,
                                          DescriptorNoIOInfo *noIOInfo, KeySafe **keySafe,
                                          uint8 **cipher, size_t *cipherLength)
{
    static const char *const fn = "DescriptorReadEncDescFromBuf";
    if (keySafe != NULL) {
        *keySafe = NULL;
    }
    if (cipher != NULL) {
        *cipher = NULL;
        *cipherLength = 0;
    }
    // Something this large is reported as not being an encrypted descriptor, as opposed to a
    // damaged one.
    if (size > DESCRIPTOR_ENC_MAX_SIZE) {
        Log(DSCPTR "%s: Encrypted descriptor above max size: %lld\n", fn, (long long)size);
        return DiskLib_MakeError(DISKLIB_NOTENCDESC, 0);
    }
    const uint8 *cursor = bytes;
    uint64 remaining = size;
    const uint8 *chunk;
    uint32 length;
    // The exact length of the first chunk is what tells a package from other contents. A text
    // beginning with "# Di" gives, read little-endian, the length 0x69442023, which matches
    // neither the structure nor the file.
    if (!DescriptorUnpackageBytes(&cursor, &remaining, &chunk, &length) ||
        length != sizeof(DescriptorNoIOInfo)) {
        return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    }
    if (noIOInfo != NULL) {
        memcpy(noIOInfo, chunk, sizeof *noIOInfo);
    }
    if (!DescriptorUnpackageBytes(&cursor, &remaining, &chunk, &length)) {
        Log(DSCPTR "%s: DescriptorUnpackageBytes failed (2)\n", fn);
        return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    }
    if (keySafe != NULL) {
        KeySafeError kerr = KeySafe_Import((const char *)chunk, length, keySafe);
        if (kerr != KEYSAFE_SUCCESS) {
            *keySafe = NULL;
            Log(DSCPTR "%s: KeySafe_Import failed\n", fn);
            return DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
        }
    }
    if (cipher != NULL) {
        if (!DescriptorUnpackageBytes(&cursor, &remaining, &chunk, &length)) {
            Log(DSCPTR "%s: error unpackaging descriptor\n", fn);
            if (keySafe != NULL) {
                // The key safe was already imported for the caller; it is taken back so that a
                // failed call leaves nothing to free.
                KeySafe_Destroy(*keySafe);
                *keySafe = NULL;
            }
            return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
        }
        *cipher = (uint8 *)Util_SafeMalloc(length + 1);
        // The cipher text is copied because the source may be a temporary buffer, as it is in
        // DescriptorReadEncDescFromAIO, which frees it right after this returns.
        memcpy(*cipher, chunk, length);
        *cipherLength = length;
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DescriptorReadEncDescFromAIO(AIOMgrHandle *aio, uint64 offset, uint64 size,
                                          DescriptorNoIOInfo *noIOInfo, KeySafe **keySafe,
                                          uint8 **cipher, size_t *cipherLength)
{
    // The limit is checked before the allocation, so probing a huge disk file costs neither the
    // memory nor the read.
    if (size > DESCRIPTOR_ENC_MAX_SIZE) {
        Log(DSCPTR "descriptor above max size: %llu\n", (unsigned long long)size);
        return DiskLib_MakeError(DISKLIB_NOTENCDESC, 0);
    }
    uint8 *buffer = (uint8 *)Util_SafeCalloc(1, size + 1);
    struct iovec entry = {buffer, (size_t)size};
    // The buffer is parsed as soon as this returns, so the request has to be a completed read by
    // then.
    AIOMgrResult result = AIOMgr_Queue(aio, &entry, 1, FALSE, offset, size, NULL, NULL, NULL);
    DiskLibError err;
    if (!AIOMGR_IS_SUCCESS(result)) {
        Log(DSCPTR "%s: failed to read: %s (%d)\n", "DescriptorReadEncDescFromAIO",
            AIOMgr_Err2String(result), (int)result);
        err = DiskLibMakeErrorFromAIO(result);
    } else {
        err = DescriptorReadEncDescFromBuf(buffer, size, noIOInfo, keySafe, cipher, cipherLength);
    }
    free(buffer);
    return err;
}

// Tests the structure alone: a first chunk of the right length and a second one that fits. Neither
// the key safe nor the cipher text is examined, so TRUE does not promise that the package can be
// opened.
Bool DescriptorBufIsEncrypted(const uint8 *bytes, uint64 size)
{
    return DISKLIB_IS_SUCCESS(DescriptorReadEncDescFromBuf(bytes, size, NULL, NULL, NULL, NULL));
}

// A failed read and an area above the size limit both answer FALSE, just like contents that are
// not a package.
Bool DescriptorAIOIsEncrypted(AIOMgrHandle *aio, uint64 offset, uint64 size)
{
    return DISKLIB_IS_SUCCESS(
        DescriptorReadEncDescFromAIO(aio, offset, size, NULL, NULL, NULL, NULL));
}

// Fetches the symmetric key that a key safe protects. A safe that was imported from a package has
// to be unlocked first, as DescriptorOpenEncrypted does. On success the caller frees the key with
// CryptoKey_Free; on failure *key is NULL.
DiskLibError DescriptorGetKeyFromKeySafe(KeySafe *keySafe, CryptoKey **key)
{
    static const char *const fn = "DescriptorGetKeyFromKeySafe";
    *key = NULL;
    const uint8 *data = NULL;
    size_t size = 0;
    KeySafeError kerr = KeySafe_GetData(keySafe, &data, &size);
    if (kerr != KEYSAFE_SUCCESS) {
        Log(DSCPTR "%s: KeySafe_GetData failed\n", fn);
        return DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
    }
    CryptoError cerr = CryptoKey_Import((const char *)data, size, NULL, key);
    if (cerr != CRYPTO_ERROR_SUCCESS) {
        *key = NULL;
        Log(DSCPTR "%s: CryptoKey_Import failed\n", fn);
        return DiskLib_MakeError(DISKLIB_CRYPTO, cerr);
    }
    // The import accepts the key whatever its kind, but the package is encrypted and decrypted
    // with one and the same key, so another kind of cipher means damaged contents.
    if (CryptoCipher_GetType(CryptoKey_GetCipher(*key)) != CRYPTO_CIPHER_SYMMETRIC) {
        Log(DSCPTR "%s: imported key not symmetric\n", fn);
        CryptoKey_Free(*key);
        *key = NULL;
        return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    }
    return DISKLIB_SUCCESS;
}

// Builds a complete package in memory; keySafe must be able to give its key and remains the
// caller's. The result is freed with free. On failure *package is NULL and the length 0, which
// lets callers free it without looking at the error.
DiskLibError DescriptorFileEncrypt(const uint8 *text, size_t length,
                                   const DescriptorNoIOInfo *noIOInfo, KeySafe *keySafe,
                                   uint8 **package, size_t *packageLength)
{
    static const char *const fn = "DescriptorFileEncrypt";
    *package = NULL;
    *packageLength = 0;
    CryptoKey *key = NULL;
    DiskLibError err = DescriptorGetKeyFromKeySafe(keySafe, &key);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    const CryptoKeyedHash *hash = NULL;
    // DescriptorOpenEncrypted asks for the same hash by name. The two must change together, since
    // the package does not record the name and its MAC could not be verified with another hash.
    if (CryptoKeyedHash_FromString("HMAC-SHA-1", &hash) != CRYPTO_ERROR_SUCCESS) {
        Log(DSCPTR "%s: CryptoKeyedHash_FromString failed\n", fn);
        CryptoKey_Free(key);
        return DiskLib_MakeError(DISKLIB_CRYPTO, 0);
    }
    uint8 *cipher = NULL;
    size_t cipherLength = 0;
    CryptoError cerr = CryptoKey_EncryptWithMAC(key, hash, text, length, &cipher, &cipherLength);
    // The key is no longer needed once the cipher text exists, so it goes before the result is
    // looked at and no later path has to free it.
    CryptoKey_Free(key);
    if (cerr != CRYPTO_ERROR_SUCCESS) {
        Log(DSCPTR "%s: CryptoKey_EncryptWithMAC failed\n", fn);
        return DiskLib_MakeError(DISKLIB_CRYPTO, cerr);
    }
    char *exported = NULL;
    size_t exportedLength = 0;
    // The exported safe travels with the text, so whoever can unlock it later gets the key from
    // the package itself.
    KeySafeError kerr = KeySafe_Export(keySafe, &exported, &exportedLength);
    if (kerr != KEYSAFE_SUCCESS) {
        Log(DSCPTR "%s: KeySafe_Export failed\n", "DescriptorAssembleEncrypted");
        free(cipher);
        return DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
    }
    DynBuf buffer;
    DynBuf_Init(&buffer);
    // The order is fixed by DescriptorReadEncDescFromBuf. This first chunk is stored in the clear,
    // so it can be read without a key.
    DescriptorPackageBytes((const uint8 *)noIOInfo, sizeof *noIOInfo, &buffer);
    DescriptorPackageBytes((const uint8 *)exported, (uint32)exportedLength, &buffer);
    DescriptorPackageBytes(cipher, (uint32)cipherLength, &buffer);
    Crypto_Free(exported, exportedLength);
    free(cipher);
    *packageLength = buffer.size;
    *package = (uint8 *)DynBuf_Detach(&buffer);
    return DISKLIB_SUCCESS;
}

// Reads the package, unlocks its key safe with the user ring, decrypts the text and parses it like
// a plain one. Without a ring it returns DISKLIB_NEEDKEY before reading anything.
static DiskLibError DescriptorOpenEncrypted(DiskLibDescriptor *desc, uint32 openFlags,
                                            KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                                            DiskLibExtent **firstExtent, SectorCipher **dataKey)
{
    static const char *const fn = "DescriptorOpenEncrypted";
    if (userRing == NULL) {
        return DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
    }
    KeySafe *keySafe = NULL;
    uint8 *cipher = NULL;
    size_t cipherLength = 0;
    DiskLibError err;
    // Remembered now because memText is cleared before the failure message that needs to know the
    // source.
    bool fromBuffer = desc->memText != NULL;
    if (fromBuffer) {
        err = DescriptorReadEncDescFromBuf(desc->memText, desc->embeddedSize, NULL, &keySafe,
                                           &cipher, &cipherLength);
    } else {
        AIOMgrHandle *aio = NULL;
        int access = DiskLibOpenFlagsToFileAccess(openFlags) | FILEIO_OPEN_ACCESS_READ;
        // The package is read through a handle of this function's own, closed again before the
        // contents are judged; desc->aio plays no part here.
        AIOMgrResult result = AIOMgr_Open(&aio, desc->fileName, access, FILEIO_OPEN, "Simple");
        if (!AIOMGR_IS_SUCCESS(result)) {
            Log(DSCPTR "%s: Failed to open: %s (%d)\n", "DescriptorReadEncDescFromFile",
                AIOMgr_Err2String(result), (int)result);
            return DiskLibMakeErrorFromAIO(result);
        }
        err = DescriptorReadEncDescFromAIO(aio, desc->embeddedOffset, desc->embeddedSize, NULL,
                                           &keySafe, &cipher, &cipherLength);
        AIOMgr_Close(aio);
    }
    free(desc->memText);
    desc->memText = NULL;
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(DSCPTR "%s: DescriptorReadEncDescFrom%s failed\n", fn, fromBuffer ? "Buf" : "File");
        return err;
    }
    // From here on a single chain of steps runs, each tried only if the one before succeeded, and
    // all paths meet in the cleanup below. A safe that does not unlock yields DISKLIB_NEEDKEY, so
    // callers can tell a wrong key from a damaged package, which yields DISKLIB_NEEDSREPAIR.
    CryptoKey *key = NULL;
    uint8 *plain = NULL;
    size_t plainLength = 0;
    const CryptoKeyedHash *hash = NULL;
    if (KeySafe_Unlock(NULL, keySafe, userRing) != KEYSAFE_SUCCESS) {
        Log(DSCPTR "%s: KeySafe_Unlock failed\n", fn);
        err = DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
    } else if (!DISKLIB_IS_SUCCESS(err = DescriptorGetKeyFromKeySafe(keySafe, &key))) {
        // logged there
    } else if (CryptoKeyedHash_FromString("HMAC-SHA-1", &hash) != CRYPTO_ERROR_SUCCESS) {
        Log(DSCPTR "%s: CryptoKeyedHash_FromString failed\n", fn);
        err = DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    } else if (CryptoKey_DecryptWithMAC(key, hash, cipher, cipherLength, &plain, &plainLength) !=
               CRYPTO_ERROR_SUCCESS) {
        Log(DSCPTR "%s: CryptoKey_DecryptWithMAC failed\n", fn);
        // Nothing was decrypted that could be freed, so the cleanup below has to pass this by.
        plain = NULL;
        err = DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    } else {
        err = DescriptorParseBuffer(plain, plainLength, desc, openFlags, userRing, keyList,
                                    firstExtent, dataKey);
        if (DISKLIB_IS_SUCCESS(err)) {
            // The unlocked safe moves into the record, where WriteEncrypted needs it to encrypt
            // the text again. Clearing the local pointer keeps the cleanup from destroying what
            // the record now owns.
            KeySafe_Destroy(desc->descKeySafe);
            desc->descKeySafe = keySafe;
            keySafe = NULL;
        }
    }
    KeySafe_Destroy(keySafe);
    free(cipher);
    if (key != NULL) {
        CryptoKey_Free(key);
    }
    if (plain != NULL) {
        Crypto_Free(plain, plainLength);
    }
    return err;
}

/*
 * Opening.
 */

static DiskLibError OpenByType(DiskLibDescriptor *desc, uint32 openFlags,
                               KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                               DiskLibExtent **firstExtent, SectorCipher **dataKey)
{
    // The plain and encrypted kinds can yield a data key; the other openers are not given dataKey,
    // so the caller sees the NULL that DescriptorOpen stored there.
    switch (desc->type) {
        case DESCRIPTOR_TYPE_NORMAL: {
            if (desc->memText != NULL) {
                DiskLibError err =
                    DescriptorParseBuffer(desc->memText, desc->embeddedSize, desc, openFlags,
                                          userRing, keyList, firstExtent, dataKey);
                // The buffer is freed after the extents are open, not after the parse, because
                // IsRemote tests it while their locations are worked out.
                free(desc->memText);
                desc->memText = NULL;
                return err;
            }
            // The reader works through desc->aio. ParseAndOpen closes that handle once the parse
            // has succeeded, so the reader must not fetch another line afterwards and is merely
            // freed.
            DescriptorLineReader *reader =
                DescriptorLineReaderCreate(desc, desc->embeddedOffset, desc->embeddedSize);
            DiskLibError err = ParseAndOpen(DescriptorLineReaderNextLine, reader, desc, openFlags,
                                            userRing, keyList, firstExtent, dataKey);
            DescriptorLineReaderFree(reader);
            return err;
        }
        case DESCRIPTOR_TYPE_LEGACY:
            return DescriptorParseLegacy(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_COW:
            return DescriptorOpenCowMember(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_ENCRYPTED:
            return DescriptorOpenEncrypted(desc, openFlags, userRing, keyList, firstExtent,
                                           dataKey);
        case DESCRIPTOR_TYPE_VPC_SPARSE:
            return DescriptorOpenVpcSparse(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_VPC_FLAT:
            return DescriptorOpenVpcFlat(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_NBD:
            return DescriptorOpenNbd(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_PARALLELS_2X_SPARSE:
            return DescriptorOpenParallels2xSparse(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_PARALLELS_2X_FLAT:
            return DescriptorOpenParallels2xFlat(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_PARALLELS_3X:
            return DescriptorOpenParallels3x(desc, openFlags, firstExtent);
        case DESCRIPTOR_TYPE_PLUGIN:
            // The plug-in gets the node size too, since its extents have to carry a list node like
            // the others.
            return Plugin_OpenDisk(desc, openFlags, sizeof(DiskLibExtentNode), firstExtent);
        default:
            // Cluster file system kinds never reach here: their probes answer no.
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
}

// On success the caller owns the record, the extent list and, if asked for, a reference to the
// data key. On failure the outputs are NULL and the path is noted as the failed file.
DiskLibError DescriptorOpen(const char *path, DiskLibDescriptor **out, uint32 openFlags,
                            KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                            DiskLibExtent **firstExtent, SectorCipher **dataKey)
{
    *out = NULL;
    *firstExtent = NULL;
    if (dataKey != NULL) {
        *dataKey = NULL;
    }
    DiskLibDescriptor *desc = DescriptorAlloc(path);
    DiskLibError err = DescriptorDetermineType(desc, openFlags);
    // A probe ends once the kind is known. The record is returned without its text parsed,
    // *firstExtent stays NULL and the file handle is closed.
    if (DISKLIB_IS_SUCCESS(err) && (openFlags & DISKLIB_OPEN_PROBE)) {
        if (desc->aioOpen) {
            AIOMgr_Close(desc->aio);
            desc->aioOpen = FALSE;
        }
        *out = desc;
        return DISKLIB_SUCCESS;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = OpenByType(desc, openFlags, userRing, keyList, firstExtent, dataKey);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        *firstExtent = NULL;
        // The openers leave the record to their caller even when they fail, so this is the one
        // place that releases it on this path.
        DescriptorRelease(desc);
        DiskLibSetFailedFileName(path);
        return err;
    }
    *out = desc;
    return DISKLIB_SUCCESS;
}

// Parses the record without locking the file or opening extents, so it also works when extent
// files are absent. Descriptors of a kind other than DESCRIPTOR_TYPE_NORMAL are refused with
// DISKLIB_INVALIDDISK.
DiskLibError DescriptorReadAlone(const char *path, uint32 openFlags, KeySafeUserRing *userRing,
                                 DiskLibDescriptor **out)
{
    *out = NULL;
    DiskLibDescriptor *desc = DescriptorAlloc(path);
    DiskLibError err = DescriptorDetermineType(desc, openFlags);
    if (DISKLIB_IS_SUCCESS(err) && desc->type != DESCRIPTOR_TYPE_NORMAL) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    SectorCipher *key = NULL;
    if (DISKLIB_IS_SUCCESS(err) && desc->memText != NULL) {
        DescriptorBufferCursor cursor = {(const char *)desc->memText,
                                         (const char *)desc->memText + desc->embeddedSize};
        err = DescriptorParseNormal(DescriptorBufferNextLine, &cursor, desc, openFlags, userRing,
                                    NULL, &key);
    } else if (DISKLIB_IS_SUCCESS(err)) {
        DescriptorLineReader *reader =
            DescriptorLineReaderCreate(desc, desc->embeddedOffset, desc->embeddedSize);
        err = DescriptorParseNormal(DescriptorLineReaderNextLine, reader, desc, openFlags, userRing,
                                    NULL, &key);
        DescriptorLineReaderFree(reader);
    }
    // With no extents to open, the key has no use here. Its reference is dropped whether or not
    // the parse succeeded.
    if (key != NULL) {
        SectorCipher_Release(key);
    }
    // The returned record holds no open file, so the caller may keep it while others work on the
    // descriptor.
    if (desc->aioOpen) {
        AIOMgr_Close(desc->aio);
        desc->aioOpen = FALSE;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DescriptorRelease(desc);
        return err;
    }
    *out = desc;
    return DISKLIB_SUCCESS;
}

/*
 * Writing back.
 */

static DiskLibError WriteFailed(const char *format, const char *path, FileIOResult result,
                                bool fromErrno, FileIODescriptor *file)
{
    // Logging and closing can both change errno, so it is saved before anything else. The format
    // must take the path, the reason and the number, in that order. The file is closed here, so
    // callers return at once and do not touch it again.
    int savedErrno = errno;
    Log(format, path, fromErrno ? strerror(savedErrno) : FileIO_ErrorEnglish(result),
        fromErrno ? savedErrno : (int)result);
    if (FileIO_Close(file)) {
        Log(DSCPTR "Additional error while closing descriptor \"%s\": %s (%d)\n", path,
            strerror(errno), errno);
    }
    // The first error is the one reported; a failure to close is just logged.
    return fromErrno ? DiskLibMakeErrorFromErrno(savedErrno) : DiskLibMakeErrorFromFileIO(result);
}

// Newlines are not counted and a last line without one is: "ab", newline, "cde" gives 3. Empty
// input gives 0.
static size_t LongestLine(const uint8 *bytes, size_t length)
{
    size_t longest = 0, current = 0;
    for (size_t i = 0; i < length; i++) {
        current = bytes[i] == '\n' ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    return longest;
}

// Replaces the descriptor in an existing file. An offset other than 0 means an area of areaSize
// bytes inside a larger file; offset 0 means the whole file is the descriptor, and areaSize is
// ignored.
DiskLibError DescriptorWriteFile(const char *path, uint64 offset, uint64 areaSize,
                                 const uint8 *bytes, size_t length)
{
    // Checked before the file is opened, so a refused text leaves the old one intact. A text that
    // exactly fills the area is accepted.
    if ((offset != 0 && areaSize < length) || LongestLine(bytes, length) > DESCRIPTOR_MAX_LINE) {
        Log(DSCPTR "The new descriptor file is longer than the embedded descriptor size.\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    FileIODescriptor file;
    FileIO_Invalidate(&file);
    FileIOResult result =
        FileIO_Open(&file, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        Log(DSCPTR "%s: Couldn't open descriptor file for writing.\n", path);
        return DiskLibMakeErrorFromFileIO(result);
    }
    if (offset != 0) {
        // The whole area, so that nothing of an older text is left behind the new one.
        std::string area((const char *)bytes, length);
        // With an area of 10240 bytes and a text of 600, another 9640 zero bytes are written after
        // the text.
        area.resize(areaSize, '\0');
        result = FileIO_Pwrite(&file, area.data(), area.size(), offset);
        if (result != FILEIO_SUCCESS) {
            return WriteFailed(DSCPTR "Could not update embedded descriptor in \"%s\": %s (%d)\n",
                               path, result, false, &file);
        }
    } else {
        int64 size = FileIO_GetSize(&file);
        // A longer text gets its space first, and the growth is committed before any old byte is
        // overwritten. From 400 to 600 bytes, a full disk then shows up while the old 400 are
        // still whole. An empty file has nothing to preserve and skips this.
        if (size > 0 && (uint64)size < length) {
            if (!FileIO_Truncate(&file, length)) {
                return WriteFailed(DSCPTR "Could not extend descriptor \"%s\": %s (%d)\n", path,
                                   FILEIO_ERROR, true, &file);
            }
            if (FileIO_Sync(&file) != 0) {
                return WriteFailed(DSCPTR "Could not commit descriptor \"%s\" after extend: %s (%d)\n",
                                   path, FILEIO_ERROR, true, &file);
            }
            // The file now has the length of the new text, which sends it into the overwriting
            // branch below.
            size = (int64)length;
        }
        // The new text covers the old one completely, so no truncation is needed. A negative size,
        // from a failed query, goes to the other branch, which sets the length explicitly.
        if (size >= 0 && (uint64)size <= length) {
            result = FileIO_Pwrite(&file, bytes, length, 0);
            if (result != FILEIO_SUCCESS) {
                return WriteFailed(DSCPTR "Could not update descriptor \"%s\": %s (%d)\n", path,
                                   result, false, &file);
            }
            if (FileIO_Sync(&file) != 0) {
                return WriteFailed(DSCPTR "Could not commit descriptor \"%s\" after update: %s (%d)\n",
                                   path, FILEIO_ERROR, true, &file);
            }
        } else {
            // Until the truncation the NUL ends the text for every reader.
            std::string text((const char *)bytes, length);
            // From 900 to 600 bytes, 601 are written and committed, and then the file is cut to
            // 600. If work stops in between, the rest of the old text is still there but lies
            // behind the NUL.
            text.push_back('\0');
            result = FileIO_Pwrite(&file, text.data(), text.size(), 0);
            if (result != FILEIO_SUCCESS) {
                return WriteFailed(DSCPTR "Could not update descriptor \"%s\": %s (%d)\n", path,
                                   result, false, &file);
            }
            // This commit has to come before the truncation; otherwise the shorter length could
            // reach the disk ahead of the new text.
            if (FileIO_Sync(&file) != 0) {
                return WriteFailed(DSCPTR "Could not commit descriptor \"%s\" after write: %s (%d)\n",
                                   path, FILEIO_ERROR, true, &file);
            }
            if (!FileIO_Truncate(&file, length)) {
                return WriteFailed(DSCPTR "Could not truncate descriptor \"%s\" after write: %s (%d)\n",
                                   path, FILEIO_ERROR, true, &file);
            }
            if (FileIO_Sync(&file) != 0) {
                return WriteFailed(DSCPTR "Could not commit descriptor \"%s\" after update: %s (%d)\n",
                                   path, FILEIO_ERROR, true, &file);
            }
        }
    }
    // An error can surface as late as the close, so it counts as a failed write even though the
    // earlier steps succeeded.
    if (FileIO_Close(&file)) {
        int savedErrno = errno;
        Log(DSCPTR "Error while closing descriptor \"%s\": %s (%d)\n", path, strerror(savedErrno),
            savedErrno);
        return DiskLibMakeErrorFromErrno(savedErrno);
    }
    return DISKLIB_SUCCESS;
}

static bool DBInt(const DiskLibDescriptor *desc, const char *key, int *value)
{
    return DiskLibDB_GetInt(desc->ddb, key, value) != FALSE;
}

// Collects the values that legacy kinds keep in their extent headers and hands them to the extents
// one by one. The parent name in info is the record's own string, so it is valid just while the
// record is.
DiskLibError DescriptorSetLegacyInfo(DiskLibDescriptor *desc, DiskLibExtent *firstExtent)
{
    LegacyDiskInfo info = {};
    info.extentCount = (uint32)desc->extentCount;
    info.cid = desc->cid;
    int toolsVersion = 0, hwVersion = 0, cylinders = 0, heads = 0, sectors = 0;
    DBInt(desc, "toolsVersion", &toolsVersion);
    // The hardware version is required, while a missing tools version is passed on as 0.
    bool complete = DBInt(desc, "virtualHWVersion", &hwVersion);
    info.toolsVersion = toolsVersion;
    info.virtualHWVersion = hwVersion;
    char *adapter = DiskLibDB_Get(desc->ddb, "adapterType");
    info.adapterType = adapter == NULL ? 0 : DiskLibAdapterTypeFromName(adapter);
    free(adapter);
    // A link with a parent passes the parent's name and CID and needs no geometry. A disk without
    // one must have all three geometry values, and the first that is missing makes the set
    // incomplete.
    if (desc->parentFileNameHint != NULL && desc->parentFileNameHint[0] != '\0') {
        info.hasParent = TRUE;
        info.parentCid = desc->parentCid;
        info.parentFileName = desc->parentFileNameHint;
    } else {
        complete = complete && DBInt(desc, "geometry.cylinders", &cylinders) &&
                   DBInt(desc, "geometry.heads", &heads) && DBInt(desc, "geometry.sectors", &sectors);
        info.cylinders = cylinders;
        info.heads = heads;
        info.sectors = sectors;
    }
    if (!complete) {
        Warning(DSCPTR "Attempt to write incomplete descriptor aborted.  Bad.\n");
        return DISKLIB_SUCCESS;
    }
    for (DiskLibExtent *e = firstExtent; e != NULL;) {
        // An error ends the walk; the extents before this one have been updated by then.
        DiskLibError err = DiskLibExtentGetOps(e)->SetLegacyInfo(e, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(DSCPTR "SetLegacyInfo failed\n");
            return err;
        }
        DiskLibExtentNode *next = NodeOf(e)->next;
        e = next != NULL ? next->extent : NULL;
    }
    return DISKLIB_SUCCESS;
}

static DiskLibError WriteEncrypted(DiskLibDescriptor *desc)
{
    static const char *const fn = "DescriptorComposeNoIOInfo";
    // The safe was put there by DescriptorOpenEncrypted. Without it the text cannot be encrypted
    // again, so the descriptor counts as read-only.
    if (desc->descKeySafe == NULL) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    DynBuf text;
    DynBuf_Init(&text);
    DiskLibError err = DescriptorComposeNormal(desc, &text);
    if (!DISKLIB_IS_SUCCESS(err)) {
        DynBuf_Destroy(&text);
        return err;
    }
    // These fields repeat values from the text, because the text itself is unreadable without the
    // key while this chunk is not. They have to be filled anew at each write to stay in step with
    // it.
    DescriptorNoIOInfo noIO = {};
    char *adapter = DiskLibDB_Get(desc->ddb, "adapterType");
    if (adapter == NULL) {
        Log(DSCPTR "%s: couldn't get adapterType\n", fn);
    } else {
        // Zero-padded, without a terminator when the name fills the field.
        memcpy(noIO.adapterType, adapter, MIN(strlen(adapter), sizeof noIO.adapterType));
        free(adapter);
    }
    int hwVersion = 3;
    if (!DiskLibDB_GetInt(desc->ddb, "virtualHWVersion", &hwVersion)) {
        Log(DSCPTR "%s: couldn't get hwVersion\n", fn);
        // Set again so that the default of 3 holds even if the failed lookup has changed the
        // variable.
        hwVersion = 3;
    }
    noIO.virtualHWVersion = hwVersion;
    noIO.cid = desc->cid;
    uint8 *package = NULL;
    size_t packageLength = 0;
    err = DescriptorFileEncrypt((const uint8 *)text.data, text.size, &noIO, desc->descKeySafe,
                                &package, &packageLength);
    DynBuf_Destroy(&text);
    if (DISKLIB_IS_SUCCESS(err)) {
        // The area has to hold the whole package, which is larger than the text by the key safe,
        // the open information and the three length fields.
        err = DescriptorWriteFile(desc->fileName, desc->embeddedOffset, desc->embeddedSize, package,
                                  packageLength);
    }
    free(package);
    return err;
}

// Stores the record if it was changed, in the form its kind calls for. The dirty flag is cleared
// on success alone, so after a failure the next call tries again. firstExtent matters just for the
// kinds whose values live in the extent headers.
DiskLibError DescriptorWrite(DiskLibDescriptor *desc, DiskLibExtent *firstExtent)
{
    if (!desc->dirty) {
        return DISKLIB_SUCCESS;
    }
    DiskLibError err = DISKLIB_SUCCESS;
    switch (desc->type) {
        case DESCRIPTOR_TYPE_NORMAL: {
            DynBuf text;
            DynBuf_Init(&text);
            err = DescriptorComposeNormal(desc, &text);
            if (DISKLIB_IS_SUCCESS(err)) {
                err = DescriptorWriteFile(desc->fileName, desc->embeddedOffset, desc->embeddedSize,
                                          (const uint8 *)text.data, text.size);
            }
            DynBuf_Destroy(&text);
            break;
        }
        case DESCRIPTOR_TYPE_LEGACY:
            err = DescriptorComposeLegacy(desc);
            break;
        case DESCRIPTOR_TYPE_COW:
        case DESCRIPTOR_TYPE_ZELDRA_FLAT:
        case DESCRIPTOR_TYPE_ZELDRA_SPARSE:
        case DESCRIPTOR_TYPE_ZELDRA_RDM:
            // These kinds have no text of their own; the values go into the headers of the open
            // extents.
            err = DescriptorSetLegacyInfo(desc, firstExtent);
            break;
        case DESCRIPTOR_TYPE_INVALID:
            err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            break;
        case DESCRIPTOR_TYPE_ENCRYPTED:
            err = WriteEncrypted(desc);
            break;
        default:
            break;  // synthesised records are never written
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        desc->dirty = FALSE;
    }
    return err;
}

/*
 * The first descriptor of a new link.
 */

namespace {

// Where the text goes: false (and nothing to write) for extents that keep it in their headers.
DiskLibError NewDescriptorPlace(const DiskLibCreateParam *param, uint64 *offset, uint64 *size,
                                bool *write)
{
    *offset = *size = 0;
    *write = true;
    // With a descriptor file of its own the text starts at offset 0, which DescriptorWriteFile
    // takes as the whole file. Otherwise the first extent has to take it in.
    if (param->fileName != NULL) {
        return DISKLIB_SUCCESS;
    }
    const DiskLibExtentCreateParam *first =
        param->u.custom.numExtents > 0 ? &param->u.custom.extents[0] : NULL;
    if (first == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // The legacy kinds have no place for a text, and neither does a sparse extent created with an
    // embedded size of 0. That is a success with nothing to write.
    if (first->type == DISKLIB_EXTENT_LEGACYZELDRA ||
        first->type == DISKLIB_EXTENT_LEGACYZELDRASPARSE ||
        first->type == DISKLIB_EXTENT_LEGACYZELDRARDM ||
        (first->type == DISKLIB_EXTENT_SPARSE && first->u.sparse.embeddedDescSize == 0)) {
        *write = false;
        return DISKLIB_SUCCESS;
    }
    // The back-end knows where its file format puts the descriptor area. Both its answer and the
    // embedded size are in sectors and are converted to bytes for DescriptorWriteFile.
    const DiskLibExtentOps *ops = NULL;
    DiskLibError err = DiskLibExtentOpsForType(first->type, &ops);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (first->type != DISKLIB_EXTENT_SPARSE) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);  // only sparse extents hold a descriptor
    }
    *offset = ops->DescriptorOffset(first) * DISKLIB_SECTOR_SIZE;
    *size = first->u.sparse.embeddedDescSize * DISKLIB_SECTOR_SIZE;
    return DISKLIB_SUCCESS;
}

}  // namespace

// Composes, optionally encrypts and writes the first descriptor. The two keys are independent:
// dataKey is the disk's data key, which goes into the text, while descRing, if given, protects the
// text itself.
DiskLibError DescriptorStoreNew(const DiskLibCreateParam *param, SectorCipher *dataKey,
                                KeySafeUserRing *descRing, const char *genFilePath,
                                const char *changeTrackPath)
{
    uint64 offset, size;
    bool write;
    DiskLibError err = NewDescriptorPlace(param, &offset, &size, &write);
    if (!DISKLIB_IS_SUCCESS(err) || !write) {
        return err;
    }
    // Extent 0 exists whenever there is no file name, because NewDescriptorPlace has already
    // refused an empty list. Its backing file must have been created before this call, since
    // DescriptorWriteFile opens existing files.
    const char *target = param->fileName != NULL ? param->fileName
                                                 : param->u.custom.extents[0].backingFile;
    DynBuf text;
    DynBuf_Init(&text);
    // The text is composed before the file is created, so a parameter that cannot be expressed
    // leaves no file behind.
    err = DescriptorComposeFromCreateParam(param, dataKey, genFilePath, changeTrackPath, &text);
    if (!DISKLIB_IS_SUCCESS(err)) {
        DynBuf_Destroy(&text);
        return err;
    }
    // Records that this call made the file. If the creation itself fails, a file of that name may
    // belong to someone else and must survive the cleanup.
    bool created = false;
    if (param->fileName != NULL) {
        err = DiskLibCreateFile(param->fileName, param->hintFile, FALSE);
        created = DISKLIB_IS_SUCCESS(err);
    }
    uint8 *package = NULL;
    size_t packageLength = 0;
    if (DISKLIB_IS_SUCCESS(err) && descRing != NULL) {
        KeySafe *keySafe = NULL;
        err = DiskLibNewKeySafeFromUserRing(descRing, &keySafe);
        if (DISKLIB_IS_SUCCESS(err)) {
            // The open information of a new package is all zeros; WriteEncrypted fills it in when
            // the record is next written.
            DescriptorNoIOInfo noIO = {};
            err = DescriptorFileEncrypt((const uint8 *)text.data, text.size, &noIO, keySafe,
                                        &package, &packageLength);
        }
        // The package contains an exported copy of the safe, so this one is no longer needed.
        KeySafe_Destroy(keySafe);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // A package exists exactly when encryption was asked for and succeeded, so a failed
        // encryption cannot lead to the plain text being written.
        err = package != NULL
                  ? DescriptorWriteFile(target, offset, size, package, packageLength)
                  : DescriptorWriteFile(target, offset, size, (const uint8 *)text.data, text.size);
    }
    // A descriptor file made here is removed again when a later step fails. An extent's backing
    // file is left alone, since it was not created here.
    if (!DISKLIB_IS_SUCCESS(err) && created) {
        File_UnlinkNoFollow(param->fileName);
    }
    free(package);
    DynBuf_Destroy(&text);
    return err;
}
