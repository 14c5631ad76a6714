// Translations of the error codes of the libraries below the automation API into QuibError.
#include <errno.h>
#include <string.h>

#include "castrelMsg.h"
#include "err.h"
#include "log.h"

namespace {

// One row of a translation table: from is the code as the lower library returns it, to is the
// error handed to the API's caller.
struct Translation {
    int32 from;
    QuibError to;
};

// Returns the first row whose from equals code, so a code listed twice would give its earlier row.
// A code with no row gives QUIB_E_FAIL, which callers cannot tell from a row that maps to
// QUIB_E_FAIL on purpose, such as file I/O code 2. The array is taken by reference so that N
// follows the table when rows are added.
template <size_t N>
QuibError Lookup(const Translation (&table)[N], int32 code)
{
    for (const Translation &t : table) {
        if (t.from == code) {
            return t.to;
        }
    }
    return QUIB_E_FAIL;
}

// DUDO return codes; 0 to 3 are the successes.
constexpr Translation kDudoErrors[] = {
    {-1, QUIB_E_FAIL},   // failure
    {-44, QUIB_E_FAIL},  // message
    {-57, QUIB_E_FAIL},  // message already displayed
    {-6, QUIB_E_INVALID_ARG},
    {-7, QUIB_E_OUT_OF_MEMORY},
    {-14, QUIB_E_VM_NOT_RUNNING},  // pipe connection broken
    {-31, QUIB_E_VM_NOT_RUNNING},  // pipe write and read failures
    {-32, QUIB_E_VM_NOT_RUNNING},
    {-33, QUIB_E_VM_NOT_RUNNING},
    {-41, QUIB_E_VM_NOT_RUNNING},  // timed out
    {-45, QUIB_E_VM_NOT_RUNNING},  // failed to connect to peer
    {-51, QUIB_E_VM_NOT_RUNNING},  // no valid peer process
    {-21, QUIB_E_OPERATION_ALREADY_IN_PROGRESS},
    {-37, QUIB_E_FILE_ACCESS_ERROR},   // no permission
    {-38, QUIB_E_FILE_ACCESS_ERROR},   // invalid subject SID
    {-39, QUIB_E_FILE_ACCESS_ERROR},   // invalid object SID
    {-46, QUIB_E_CANNOT_POWER_ON_VM},  // failed to launch peer process
    {-48, QUIB_E_CANCELLED},
    {-54, QUIB_E_NEED_KEY},
    {-55, QUIB_E_FILE_NOT_FOUND},
    {-58, QUIB_E_CANNOT_READ_VM_CONFIG},  // configuration file corrupt
    {-65, QUIB_E_VM_EXCEEDS_HOST_RESOURCE_LIMIT},
};

// The packed disk and AIO errors carry this code in four bits, so values up to 15 can arrive; 12
// to 15 have no row and become QUIB_E_FAIL.
constexpr Translation kFileIOErrors[] = {
    {0, QUIB_OK},
    {1, QUIB_E_CANCELLED},
    {2, QUIB_E_FAIL},
    {3, QUIB_E_FILE_ALREADY_EXISTS},
    {4, QUIB_E_FILE_ALREADY_LOCKED},
    {5, QUIB_E_HOST_FILE_ERROR_EOF},
    {6, QUIB_E_FILE_NOT_FOUND},
    {7, QUIB_E_FILE_ACCESS_ERROR},
    {8, QUIB_E_FILE_NAME_TOO_LONG},
    {9, QUIB_E_FILE_TOO_BIG},
    {10, QUIB_E_DISK_FULL},  // no space
    {11, QUIB_E_DISK_FULL},  // quota exceeded
};

// Kept out of kCryptoErrors because Quib_TranslateCryptoError must log this code before returning
// QUIB_E_FILE_ERROR. Code 9 has no row either, but it falls through to QUIB_E_FAIL without a log
// line.
constexpr int32 kCryptoIOError = 8;
constexpr Translation kCryptoErrors[] = {
    {0, QUIB_OK},
    {1, QUIB_E_GUEST_USER_PERMISSIONS},
    {2, QUIB_E_CRYPTO_UNKNOWN_ALGORITHM},
    {3, QUIB_E_CRYPTO_BAD_BUFFER_SIZE},
    {4, QUIB_E_CRYPTO_INVALID_OPERATION},
    {5, QUIB_E_OUT_OF_MEMORY},
    {6, QUIB_E_CRYPTO_NEED_PASSWORD},
    {7, QUIB_E_CRYPTO_BAD_PASSWORD},
    {10, QUIB_E_CRYPTO_NOT_IN_DICTIONARY},
    {11, QUIB_E_CRYPTO_NO_CRYPTO},
};

// Handled before the table lookup, as with kCryptoIOError, so that the code is logged. The two
// constants share a value but belong to separate numberings.
constexpr int32 kKeySafeIOError = 8;
// Rows are grouped by result rather than sorted by code. Codes 2 and 5 merge into
// QUIB_E_CRYPTO_ERROR, so the caller can no longer tell them apart.
constexpr Translation kKeySafeErrors[] = {
    {0, QUIB_OK},
    {1, QUIB_E_OUT_OF_MEMORY},
    {2, QUIB_E_CRYPTO_ERROR},  // cryptography failed
    {5, QUIB_E_CRYPTO_ERROR},  // unspecified
    {3, QUIB_E_CRYPTO_NEED_PASSWORD},
    {4, QUIB_E_CRYPTO_BAD_FORMAT},
    {6, QUIB_E_CRYPTO_LOCKED},
    {7, QUIB_E_CRYPTO_EMPTY},
    {9, QUIB_E_CRYPTO_KEYSAFE_LOCATOR},
    {10, QUIB_E_INVALID_ARG},
};

// Mapping a row to QUIB_E_FILE_ERROR also makes Quib_TranslateNbdError log it, so the choice of
// result here decides what is logged. Codes 1 and 4 have no row and give QUIB_E_FAIL.
constexpr Translation kNbdErrors[] = {
    {0, QUIB_OK},
    {2, QUIB_E_INVALID_ARG},  // invalid input
    {5, QUIB_E_INVALID_ARG},  // malformed name
    {3, QUIB_E_OUT_OF_MEMORY},
    {6, QUIB_E_HOST_NETBLKDEV_HANDSHAKE},
    {7, QUIB_E_HOST_SOCKET_CREATION_ERROR},
    {8, QUIB_E_HOST_SERVER_NOT_FOUND},
    {9, QUIB_E_HOST_NETWORK_CONN_REFUSED},
    {10, QUIB_E_HOST_TCP_SOCKET_ERROR},  // socket I/O
    {11, QUIB_E_HOST_TCP_SOCKET_ERROR},  // device server
    {12, QUIB_E_HOST_TCP_CONN_LOST},
    {13, QUIB_E_HOST_NBD_HASHFILE_VOLUME},
    {15, QUIB_E_HOST_NBD_HASHFILE_INIT},
    {14, QUIB_E_FILE_ERROR},  // hash-file creation, logged
    {16, QUIB_E_FILE_ERROR},  // hash-file I/O, logged
    {17, QUIB_E_FILE_ERROR},  // write failed, logged
};

// Keyed by the host's errno constants, not by fixed numbers. There is no row for 0, so translating
// an errno of 0 gives QUIB_E_FAIL and not QUIB_OK; call this just for a real failure.
constexpr Translation kSystemErrors[] = {
    {EPERM, QUIB_E_FILE_ACCESS_ERROR},
    {EACCES, QUIB_E_FILE_ACCESS_ERROR},
    {ENOENT, QUIB_E_FILE_NOT_FOUND},
    {ENODEV, QUIB_E_FILE_NOT_FOUND},
    {ESRCH, QUIB_E_NO_SUCH_PROCESS},
    {EBUSY, QUIB_E_OBJECT_IS_BUSY},
    {EAGAIN, QUIB_E_OBJECT_IS_BUSY},
    {EEXIST, QUIB_E_FILE_ALREADY_EXISTS},
    {EISDIR, QUIB_E_NOT_A_FILE},
    {EFBIG, QUIB_E_FILE_TOO_BIG},
    {ENOSPC, QUIB_E_DISK_FULL},
    {EMSGSIZE, QUIB_E_INVALID_ARG},
    {ENAMETOOLONG, QUIB_E_FILE_NAME_TOO_LONG},
    // Logged as well.
    {EIO, QUIB_E_FILE_ERROR},
    {ENOTDIR, QUIB_E_FILE_ERROR},
    {ENFILE, QUIB_E_FILE_ERROR},
    {EMFILE, QUIB_E_FILE_ERROR},
    {EROFS, QUIB_E_FILE_ERROR},
    {EMLINK, QUIB_E_FILE_ERROR},
    {ENOBUFS, QUIB_E_FILE_ERROR},
    {ETIMEDOUT, QUIB_E_FILE_ERROR},
    {ENOTEMPTY, QUIB_E_FILE_ERROR},
};

// Converter errors with no row of their own keep their own codes.
constexpr Translation kConverterErrors[] = {
    {0, QUIB_OK},
    {1, 16044},  // not implemented
    {2, 16046},  // library not initialised
    {3, 16045},  // required library not loadable
    {4, QUIB_E_OUT_OF_MEMORY},
    {5, 16048},  // required interface missing
    {6, QUIB_E_INVALID_ARG},
    {7, 16049},                      // source computer has more than one disk
    {8, 16050},                      // partition layout failed
    {9, 16051},                      // character-set error
    {10, QUIB_E_FILE_ACCESS_ERROR},  // cannot write the image
};

// Disk-library kinds whose sub-code plays no part.
constexpr Translation kDiskLibKinds[] = {
    {0, QUIB_OK},  // SUCCESS
    {3, QUIB_OK},  // ASYNC
    {1, QUIB_E_DISK_INVAL},
    {2, QUIB_E_DISK_NOINIT},
    {4, QUIB_E_DISK_NOIO},
    {5, QUIB_E_DISK_PARTIALCHAIN},
    {6, QUIB_E_FILE_READ_ONLY},
    {12, QUIB_E_FILE_TOO_BIG},  // TOOBIGFORFS
    {13, QUIB_E_DISK_FULL},     // NOSPACE
    {14, QUIB_E_DISK_NEEDSREPAIR},
    {15, QUIB_E_DISK_INVALIDDISK},
    {16, QUIB_E_FILE_ACCESS_ERROR},  // PERMISSIONS
    {38, QUIB_E_FILE_ACCESS_ERROR},  // FILENOPERMISSION
    {17, QUIB_E_DISK_OUTOFRANGE},
    {18, QUIB_E_DISK_CID_MISMATCH},
    {19, QUIB_E_DISK_CANTSHRINK},
    {20, QUIB_E_HOST_DISK_INVALID_VALUE},  // INVALIDDEVICE
    {21, QUIB_E_DISK_PARTMISMATCH},
    {22, QUIB_E_DISK_UNSUPPORTEDDISKVERSION},
    {23, QUIB_E_DISK_OPENPARENT},
    {24, QUIB_E_DISK_NOTSUPPORTED},
    {25, QUIB_E_FILE_NOT_FOUND},
    {26, QUIB_E_DISK_NEEDKEY},
    {27, QUIB_E_DISK_NOKEYOVERRIDE},
    {28, QUIB_E_DISK_NOTENCRYPTED},
    {29, QUIB_E_DISK_NOKEY},
    {30, QUIB_E_DISK_INVALIDPARTITIONTABLE},
    {31, QUIB_E_DISK_NOTNORMAL},
    {32, QUIB_E_DISK_NOTENCDESC},
    {33, QUIB_E_CANCELLED},
    {35, QUIB_E_DISK_NEEDZELDRA},  // NOTZELDRA
    {37, QUIB_E_DISK_RAWTOOBIG},
    {39, QUIB_E_FILE_ALREADY_EXISTS},
    {40, QUIB_E_DISK_TOOMANYOPENFILES},
    {41, QUIB_E_DISK_TOOMANYREDO},
    {42, QUIB_E_DISK_RAWTOOSMALL},
    {43, QUIB_E_DISK_INVALIDCHAIN},
    {61, QUIB_E_DISK_ENCODING},
    {63, QUIB_E_DISK_NODEVICE},
    {64, QUIB_E_DISK_UNSUPPORTEDDEVICE},
};

// Codes 3 and 5 are left out on purpose: Quib_TranslateSnapshotError handles them first, because
// their meaning lies in the sub-error. Other gaps, such as 22 to 32, give QUIB_E_FAIL.
constexpr Translation kSnapshotErrors[] = {
    {0, QUIB_OK},
    {1, QUIB_E_SNAPSHOT_INVAL},
    {2, QUIB_E_OUT_OF_MEMORY},
    {4, QUIB_E_SNAPSHOT_DUMPER},
    {6, QUIB_E_CANNOT_READ_VM_CONFIG},  // DICTIONARY
    {7, QUIB_E_SNAPSHOT_NOTFOUND},
    {8, QUIB_E_SNAPSHOT_EXISTS},
    {9, QUIB_E_SNAPSHOT_VERSION},
    {10, QUIB_E_SNAPSHOT_NOPERM},
    {11, QUIB_E_SNAPSHOT_CONFIG},
    {12, QUIB_E_SNAPSHOT_NOCHANGE},
    {13, QUIB_E_SNAPSHOT_CHECKPOINT},
    {14, QUIB_E_SNAPSHOT_LOCKED},
    {15, QUIB_E_SNAPSHOT_INCONSISTENT},
    {16, QUIB_E_SNAPSHOT_NAMETOOLONG},
    {17, QUIB_E_FILE_NOT_FOUND},  // NOTPATH
    {18, QUIB_E_SNAPSHOT_QUIBFILE},
    {19, QUIB_E_TEMPLATE_VM},
    {20, QUIB_E_SNAPSHOT_DISKLOCKED},
    {21, QUIB_E_SNAPSHOT_DUPLICATEDDISK},
    {33, QUIB_E_SNAPSHOT_MEMORY_ON_INDEPENDENT_DISK},
    {34, QUIB_E_DISK_FULL},  // NOSPACE
    {35, QUIB_E_SNAPSHOT_MAXSNAPSHOTS},
    {36, QUIB_E_SNAPSHOT_MIN_FREE_SPACE},
};

// The two QUIB_E_FILE_ERROR rows are logged by Quib_TranslateHgfsError, which tests the translated
// value and not the status.
constexpr Translation kHgfsErrors[] = {
    {0, QUIB_OK},
    {1, QUIB_E_FILE_NOT_FOUND},
    {4, QUIB_E_FILE_ALREADY_EXISTS},
    {5, QUIB_E_FILE_ERROR},  // logged
    {6, QUIB_E_FILE_ERROR},  // logged
    {8, QUIB_E_FILE_ACCESS_ERROR},
    {11, QUIB_E_FILE_ACCESS_ERROR},
    {9, QUIB_E_FILE_NAME_INVALID},
    {14, QUIB_E_FILE_NAME_INVALID},
    {12, QUIB_E_DISK_FULL},
};

// One rule for recognising a posted message by its wording, for failures that reach the API as
// text instead of a code.
struct PostedText {
    const char *text;
    const char *alsoText;  // NULL, or a second text the message must hold too
    QuibError error;
};

// Tested in this order; a text that holds several gives the first.
constexpr PostedText kPostedTexts[] = {
    {"The configuration file does not specify a guest operating system.", NULL,
     QUIB_E_NO_GUEST_OS_INSTALLED},
    {"Not enough physical memory is available to power on this virtual machine.", NULL,
     QUIB_E_VM_INSUFFICIENT_HOST_MEMORY},
    {"No free data blocks.", NULL, QUIB_E_DISK_FULL},
    {"This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU", NULL,
     QUIB_E_VM_NOT_ENOUGH_CPUS},
    {"cannot find the virtual disk", NULL, QUIB_E_FILE_NOT_FOUND},
    {"Device or resource busy", NULL, QUIB_E_FILE_ALREADY_LOCKED},
    {"Reason: Failed to lock the file", NULL, QUIB_E_FILE_ALREADY_LOCKED},
    {"Unable to enter fault tolerance mode", NULL, QUIB_E_UNABLE_TO_REPLAY_VM},
    {"Unable to enter record/replay mode", NULL, QUIB_E_UNABLE_TO_REPLAY_VM},
    {"Cannot power on virtual machine: Too many virtual machines.", NULL, QUIB_E_TOO_MANY_VMS},
    {"Busy", "Failed to initialize swap file", QUIB_E_FILE_ALREADY_LOCKED},
    {"No space left on device", NULL, QUIB_E_DISK_FULL},
    {"Out of memory", NULL, QUIB_E_VM_INSUFFICIENT_HOST_MEMORY},
    {"Lock was not free", NULL, QUIB_E_FILE_ALREADY_LOCKED},
};

}  // namespace

// Does its own search instead of calling Lookup because an unlisted code must become QUIB_E_DUDO,
// not QUIB_E_FAIL. So -1 gives QUIB_E_FAIL from its row, while -2 or 4, which have none, give
// QUIB_E_DUDO.
QuibError Quib_TranslateDUDOError(int32 dudoError)
{
    if (dudoError >= 0 && dudoError <= 3) {
        return QUIB_OK;
    }
    for (const Translation &t : kDudoErrors) {
        if (t.from == dudoError) {
            return t.to;
        }
    }
    return QUIB_E_DUDO;
}

// Picks out a failed login by its wording. The match is a case-sensitive substring search, so text
// around the phrase does no harm, but a reworded or translated message falls back to QUIB_E_DUDO,
// as does NULL.
QuibError Quib_TranslateDUDOErrorText(const char *errorText)
{
    if (errorText != NULL && strstr(errorText, "Login (username/password) incorrect") != NULL) {
        return QUIB_E_HOST_USER_PERMISSIONS;
    }
    return QUIB_E_DUDO;
}

// Also reached from the AIO, disk-library and snapshot translators, so a change to its table shows
// through all of them.
QuibError Quib_TranslateFileIOError(int32 fileIOResult)
{
    return Lookup(kFileIOErrors, fileIOResult);
}

QuibError Quib_TranslateCryptoError(int32 cryptoError)
{
    if (cryptoError == kCryptoIOError) {
        Log("%s: crypto error = %d\n", __func__, cryptoError);
        return QUIB_E_FILE_ERROR;
    }
    return Lookup(kCryptoErrors, cryptoError);
}

QuibError Quib_TranslateKeySafeError(int32 keySafeError)
{
    if (keySafeError == kKeySafeIOError) {
        Log("%s: key safe error = %d\n", __func__, keySafeError);
        return QUIB_E_FILE_ERROR;
    }
    return Lookup(kKeySafeErrors, keySafeError);
}

QuibError Quib_TranslateNbdError(int32 nbdError)
{
    // Translates first and then decides on logging from the result, since the original number is
    // lost to the caller once several codes share QUIB_E_FILE_ERROR.
    QuibError error = Lookup(kNbdErrors, nbdError);
    if (error == QUIB_E_FILE_ERROR) {
        Log("%s: received Nbd Error %d\n", __func__, nbdError);
    }
    return error;
}

QuibError Quib_TranslateSystemError(int32 systemError)
{
    QuibError error = Lookup(kSystemErrors, systemError);
    if (error == QUIB_E_FILE_ERROR) {
        Log("%s: system error = %d\n", __func__, systemError);
    }
    // Written for each translation, whatever the outcome. An errno that maps to QUIB_E_FILE_ERROR
    // therefore leaves two log lines. The cast matches the %lld in the format.
    Log("Castrel operation failed with system error: %s (%d), translated to %lld\n",
        Err_Errno2String(systemError), systemError, (long long)error);
    return error;
}

// Unpacks an AIO error: the low four bits give the kind, and the position of the inner code
// depends on that kind. For example, 0x63 is kind 3 with code 6, which the file I/O table turns
// into QUIB_E_FILE_NOT_FOUND.
QuibError Quib_TranslateAIOError(uint32 aioError)
{
    switch (aioError & 0xF) {
        case 0:  // success
        case 1:  // asynchronous
            return QUIB_OK;
        case 2:
            // The errno sits in bits 8 to 23, not in bits 4 to 7 like the other inner codes. With
            // ENOSPC equal to 28, as on Linux, 0x1C02 is kind 2 with errno 0x1C, giving
            // QUIB_E_DISK_FULL.
            return Quib_TranslateSystemError((int32)((aioError >> 8) & 0xFFFF));
        case 3:
            return Quib_TranslateFileIOError((int32)((aioError >> 4) & 0xF));
        case 4:
            return Quib_TranslateCryptoError((int32)((aioError >> 4) & 0xF));
        case 6:  // sector size check
            return QUIB_E_HOST_DISK_SECTORSIZE;
        case 7:
            // Four bits hold 0 to 15, so Nbd codes 16 and 17 cannot arrive by this route; they
            // need a direct call or a disk-library error of kind 34.
            return Quib_TranslateNbdError((int32)((aioError >> 4) & 0xF));
        case 9:  // read beyond end of file
            return QUIB_E_HOST_FILE_ERROR_EOF;
        // Kinds 5, 8 and 10 to 15 end here.
        default:
            return QUIB_E_FAIL;
    }
}

// The numeric results in the table are passed through as QuibError values, just like the named
// ones.
QuibError Quib_TranslateConverterError(int32 converterError)
{
    return Lookup(kConverterErrors, converterError);
}

// Unpacks a disk-library error: the low byte is the kind and the upper 24 bits are the sub-code.
// Kinds that wrap another library's error go to that library's translator, and the rest are looked
// up by kind alone.
QuibError Quib_TranslateDiskLibError(uint32 diskLibError)
{
    uint32 subCode = diskLibError >> 8;
    switch (diskLibError & 0xFF) {
        case 7:  // IOMGR
            // The sub-code is itself a packed AIO error, so two layers are peeled off. 0x6307 is
            // kind 7 with sub-code 0x63, which is AIO kind 3 with code 6, and ends as
            // QUIB_E_FILE_NOT_FOUND.
            return Quib_TranslateAIOError(subCode);
        case 8:  // FILEIO
            // The file I/O code is in bits 12 to 15, the second hex digit of the sub-code, so
            // 0x6008 carries code 6. Bits 8 to 11 are ignored.
            return Quib_TranslateFileIOError((int32)((diskLibError >> 12) & 0xF));
        case 9:  // SYSTEM
            // The errno takes the top 16 bits; bits 8 to 15 are ignored. These are the places an
            // errno and a file I/O code also have when wrapped in an AIO sub-code.
            return Quib_TranslateSystemError((int32)(diskLibError >> 16));
        case 10:  // CRYPTO
            return Quib_TranslateCryptoError((int32)subCode);
        case 11:  // KEYSAFE
            return Quib_TranslateKeySafeError((int32)subCode);
        case 34:  // NBD
            return Quib_TranslateNbdError((int32)subCode);
        case 44:  // THIRDPARTY
            return Quib_TranslateConverterError((int32)subCode);
        case 62:  // PLUGIN: the sub-code is a QuibError already
            return subCode;
        default:
            // Looks up just the kind, so 0x50D and 0x0D both give kind 13 and QUIB_E_DISK_FULL. A
            // kind without a row, such as 36, gives QUIB_E_FAIL.
            return Lookup(kDiskLibKinds, (int32)(diskLibError & 0xFF));
    }
}

// Uses subError only when snapshotError is 3 or 5; for other codes it is ignored. In those two
// cases a plain QUIB_E_FAIL from the inner translator is replaced by something that names the area
// of the failure.
QuibError Quib_TranslateSnapshotError(int32 snapshotError, int32 subError)
{
    if (snapshotError == 3) {  // FILEIO
        QuibError error = Quib_TranslateFileIOError(subError);
        // True both for file I/O code 2 and for codes with no row. The number is logged because
        // QUIB_E_FILE_ERROR no longer carries it.
        if (error == QUIB_E_FAIL) {
            Log("%s: file IO error = %d\n", __func__, subError);
            return QUIB_E_FILE_ERROR;
        }
        return error;
    }
    if (snapshotError == 5) {  // DISKLIB
        // subError is a packed disk-library error here; the cast to unsigned keeps the shifts in
        // the unpacking from copying a sign bit down.
        QuibError error = Quib_TranslateDiskLibError((uint32)subError);
        return error == QUIB_E_FAIL ? QUIB_E_SNAPSHOT_DISKLIB : error;
    }
    return Lookup(kSnapshotErrors, snapshotError);
}

// The low 32 bits are the snapshot error and the high 32 bits its sub-error. 0x0000000600000003
// splits into 3 and 6: a file I/O failure with code 6, so QUIB_E_FILE_NOT_FOUND.
QuibError Quib_TranslatePackedSnapshotError(uint64 snapshotResult)
{
    return Quib_TranslateSnapshotError((int32)(snapshotResult & 0xFFFFFFFF),
                                       (int32)(snapshotResult >> 32));
}

QuibError Quib_TranslateAuthdError(int32 authdError)
{
    if (authdError == 0) {
        return QUIB_OK;
    }
    // Code 4 alone is reported as a permission problem; other non-zero codes, negative ones
    // included, count as a failed connection.
    return authdError == 4 ? QUIB_E_HOST_USER_PERMISSIONS : QUIB_E_CANNOT_CONNECT_TO_VM;
}

QuibError Quib_TranslateHgfsError(int32 hgfsStatus)
{
    QuibError error = Lookup(kHgfsErrors, hgfsStatus);
    if (error == QUIB_E_FILE_ERROR) {
        Log("%s: hgfs error = %d\n", __func__, hgfsStatus);
    }
    return error;
}

// Returns TRUE and sets *outError when a known phrase is found. On FALSE *outError is left
// untouched, so the caller must supply its own fallback.
Bool Quib_TranslateMsgPostError(const char *text, QuibError *outError)
{
    if (text == NULL || outError == NULL) {
        return FALSE;
    }
    for (const PostedText &p : kPostedTexts) {
        // Both texts may stand anywhere in the message and in either order. "Busy" by itself does
        // not match, as its row also needs "Failed to initialize swap file"; and since case
        // counts, "Device or resource busy" does not satisfy it.
        if (strstr(text, p.text) != NULL &&
            (p.alsoText == NULL || strstr(text, p.alsoText) != NULL)) {
            *outError = p.error;
            return TRUE;
        }
    }
    Log("%s: No translation found for error message \"%s\".\n", __func__, text);
    return FALSE;
}
