// The library's result values and their texts.
#include <errno.h>
#include <string.h>
#include <zlib.h>

#include "cryptoError.h"
#include "diskLib.h"
#include "err.h"
#include "fileIO.h"
#include "keySafe.h"
#include "log.h"

// The adjacent literals are joined at compile time, so name must be a string literal.
// DISKLIB_MSG("INVAL", ...) stores the name "INVAL" and a message that starts with
// "@&!*@*@(msg.disklib.INVAL)". DiskLib_Err2String passes messages through AIOMgr_StripMsgId to
// get the bare text.
#define DISKLIB_MSG(name, text)                    \
    {                                              \
        name, "@&!*@*@(msg.disklib." name ")" text \
    }

// Indexed directly by an error's category, so the order here must follow the numeric values of the
// DISKLIB_ categories: INVAL sits at index 1, FILEIO at 8, SYSTEM at 9. An entry inserted in the
// middle without renumbering shifts every later text. Too many entries fail to compile, but too
// few leave NULL names and messages at the end. Texts saying that another error "should follow"
// serve when the detail code yields no text of its own.
static const struct {
    const char *name;
    const char *msg;
} diskLibErrors[DISKLIB_NUM_CATEGORIES] = {
    DISKLIB_MSG("SUCCESS", "The operation completed successfully"),
    DISKLIB_MSG("INVAL", "One of the parameters supplied is invalid"),
    DISKLIB_MSG("NOINIT", "The disk library has not been initialized"),
    DISKLIB_MSG("ASYNC", "Operation completes asynchronously"),
    DISKLIB_MSG("NOIO", "The called function requires the virtual disk to be opened for I/O"),
    DISKLIB_MSG("PARTIALCHAIN",
                "The called function cannot be performed on partial chains. "
                "Please open the parent virtual disk"),
    DISKLIB_MSG("RDONLY",
                "The function was called on a virtual disk opened read-only, but it "
                "requires write access to the virtual disk"),
    DISKLIB_MSG("IOMGR", "XXX I/O Manager error should follow"),
    DISKLIB_MSG("FILEIO", "XXX File Library error should follow"),
    DISKLIB_MSG("SYSTEM", "XXX System error should follow"),
    DISKLIB_MSG("CRYPTO", "XXX Crypto error should follow"),
    DISKLIB_MSG("KEYSAFE", "XXX Key safe error should follow"),
    DISKLIB_MSG("TOOBIGFORFS", "The destination file system does not support large files"),
    DISKLIB_MSG("NOSPACE",
                "There is not enough space on the file system for the selected operation"),
    DISKLIB_MSG("NEEDSREPAIR", "The specified virtual disk needs repair"),
    DISKLIB_MSG("INVALIDDISK", "The file specified is not a virtual disk"),
    DISKLIB_MSG("PERMISSIONS",
                "You have requested access to an area of the virtual disk that is prohibited"),
    DISKLIB_MSG("OUTOFRANGE",
                "You have requested access to an area of the virtual disk that is out of bounds"),
    DISKLIB_MSG("CID_MISMATCH",
                "The parent virtual disk has been modified since the child was created"),
    DISKLIB_MSG("CANTSHRINK",
                "The specified virtual disk cannot be shrunk because it is not the parent disk"),
    DISKLIB_MSG("INVALIDDEVICE", "The specified device is not a valid physical disk device"),
    DISKLIB_MSG("PARTMISMATCH",
                "The partition table on the physical disk has changed since the disk was "
                "created. Remove the physical disk from the virtual machine, then add it again"),
    DISKLIB_MSG("UNSUPPORTEDDISKVERSION",
                "The version of the virtual disk is newer than the version supported by this "
                "program"),
    DISKLIB_MSG("OPENPARENT", "The parent of this virtual disk could not be opened"),
    DISKLIB_MSG("NOTSUPPORTED", "The specified feature isn't supported by this version"),
    DISKLIB_MSG("FILENOTFOUND", "The system cannot find the file specified"),
    DISKLIB_MSG("NEEDKEY", "Cannot decrypt disk.  Incorrect key or password"),
    DISKLIB_MSG("NOKEYOVERRIDE",
                "Won't create unencrypted child of encrypted disk without explicit request"),
    DISKLIB_MSG("NOTENCRYPTED", "Not an encrypted disk"),
    DISKLIB_MSG("NOKEY", "No keys supplied for encrypting disk"),
    DISKLIB_MSG("INVALIDPARTITIONTABLE", "The partition table is invalid"),
    DISKLIB_MSG("NOTNORMAL", "Only sparse extents with embedded descriptors may be encrypted"),
    DISKLIB_MSG("NOTENCDESC", "Not an encrypted descriptor file"),
    DISKLIB_MSG("CANCELLED", "Operation was cancelled"),
    DISKLIB_MSG("NBD", "XXX Network block device error should follow"),
    DISKLIB_MSG("NOTZELDRA", "File system isn't ZELDRA"),
    DISKLIB_MSG("BLKLSTDEPRECATED", "Block list server error should follow"),
    DISKLIB_MSG("RAWTOOBIG", "The physical disk is too big. The maximum size allowed is 2TB"),
    DISKLIB_MSG("FILENOPERMISSION", "Insufficient permission to access file"),
    DISKLIB_MSG("FILEEXISTS", "The file already exists"),
    DISKLIB_MSG("TOOMANYOPENFILES", "Reached the host's limit for open files"),
    DISKLIB_MSG("TOOMANYREDO", "Too many levels of redo logs"),
    DISKLIB_MSG("RAWTOOSMALL", "The physical disk is too small"),
    DISKLIB_MSG("INVALIDCHAIN",
                "Invalid disk chain: cannot mix Tarn & hosted style disks in the same chain"),
    DISKLIB_MSG("THIRDPARTY", "ThirdParty Image error description shouldfollow"),
    DISKLIB_MSG("NAMETOOLONG", "Filename too long."),
    DISKLIB_MSG("CMPRDONLY", "Cannot open compressed disk for writing"),
    DISKLIB_MSG("CANTCMP", "Cannot compress this type of disk"),
    DISKLIB_MSG("CMPUNSUP", "Unsupported compression algorithm"),
    DISKLIB_MSG("INVALIDMULTIWRITER", "Thin/TBZ disks cannot be opened in multiwriter mode."),
    DISKLIB_MSG("GENFILE", "Generic Genfile error."),
    DISKLIB_MSG("INVCHILDGEN", "Parent generation disk has been modified."),
    DISKLIB_MSG("INVGENATTACH", "Trying to open/attach invalid genlink chain."),
    DISKLIB_MSG("INVGENCREATE", "Unsupported number of genlinks in the chain."),
    DISKLIB_MSG("INVGENCREATEOPENCHAIN",
                "Genlinks can be only created by opening the complete chain"),
    DISKLIB_MSG("UPDATEGEN", "Generation update error."),
    DISKLIB_MSG("ZLIB", "XXX zlib error should follow"),
    DISKLIB_MSG("UNSUPPORTEDFEATURE",
                "The virtual disk requires a feature not supported by this program"),
    DISKLIB_MSG("NOPERMISSION", "Insufficient permission to perform this operation."),
    DISKLIB_MSG("MARKEDASNODELETE", "The disk is marked as non-deletable."),
    DISKLIB_MSG("CHANGETRACK", "Change tracking error should follow."),
    DISKLIB_MSG("ENCODING", "Disk encoding error"),
    DISKLIB_MSG("PLUGIN", "Plugin error should follow"),
    DISKLIB_MSG("NODEVICE", "Device does not exist"),
    DISKLIB_MSG("UNSUPPORTEDDEVICE", "Operation is not supported on this type of device"),
};

// Indexed by the detail code of a DISKLIB_THIRDPARTY error, 0 to 13, so the order is part of the
// error's encoding. These texts carry no message id, unlike those of the category table.
static const char *const thirdPartyTexts[] = {
    "The operation completed successfully",
    "This functionality is not implemented",
    "The library is not initialized",
    "A required DLL could not be loaded",
    "Could not allocate memory",
    "A required API was not found",
    "Invalid input",
    "The source computer has more than one disk",
    "Unable to create disk partition layout",
    "A character set specific error occurred",
    "Cannot write to the thirdparty image",
    "A system call failed:",
    "A library function call on thirdparty extent failed:",
    "Could not determine DLL version",
};

// Errno values that have a category of their own lose their number: ENOENT becomes plain
// DISKLIB_FILENOTFOUND, which callers can compare directly. The others keep the number beside
// DISKLIB_SYSTEM.
DiskLibError DiskLibMakeErrorFromErrno(int error)
{
    switch (error) {
        case 0:
            return DISKLIB_SUCCESS;
        case ENOENT:
            return DISKLIB_FILENOTFOUND;
        case EACCES:
            return DISKLIB_FILENOPERMISSION;
        case EEXIST:
            return DISKLIB_FILEEXISTS;
        case EMFILE:
            return DISKLIB_TOOMANYOPENFILES;
        case ENAMETOOLONG:
            return DISKLIB_NAMETOOLONG;
        default:
            // The errno goes into the upper 16 bits, not to bit 8 where most detail codes start.
            // EIO (5) gives 0x50000 | DISKLIB_SYSTEM, and DiskLib_Err2MsgString gets the 5 back
            // with err >> 16. The two shifts must change together.
            return (uint32)error << 16 | DISKLIB_SYSTEM;
    }
}

// Folds file layer results into the same categories that the errno mapping uses, so a missing file
// looks alike whichever layer noticed it.
DiskLibError DiskLibMakeErrorFromFileIO(int fileIOResult)
{
    switch (fileIOResult) {
        case FILEIO_SUCCESS:
            return DISKLIB_SUCCESS;
        case FILEIO_ERROR:
            // FILEIO_ERROR says no more than that a system call failed, so the reason is taken
            // from errno. Callers must keep errno intact between the failing call and this one: a
            // log or close in between may replace it, and an errno of 0 would come out as
            // DISKLIB_SUCCESS.
            return DiskLibMakeErrorFromErrno(errno);
        case FILEIO_OPEN_ERROR_EXIST:
            return DISKLIB_FILEEXISTS;
        case FILEIO_FILE_NOT_FOUND:
            return DISKLIB_FILENOTFOUND;
        case FILEIO_NO_PERMISSION:
            return DISKLIB_FILENOPERMISSION;
        case FILEIO_FILE_NAME_TOO_LONG:
            return DISKLIB_NAMETOOLONG;
        default:
            // The result lands in bits 12 to 15, where DiskLib_Err2MsgString reads it with (err >>
            // 12) & 0xF. A result above 15 would not survive that mask.
            return (uint32)fileIOResult << 12 | DISKLIB_FILEIO;
    }
}

// The kind within the result decides how the rest is read. System and file errors are unpacked and
// sent through the mappings above, so an asynchronous failure ends in the same category as a
// synchronous one.
DiskLibError DiskLibMakeErrorFromAIO(AIOMgrResult result)
{
    switch (AIOMGR_KIND(result)) {
        case AIOMGR_KIND_SUCCESS:
            return DISKLIB_SUCCESS;
        case AIOMGR_KIND_SYSTEM:
            // A system failure carries its errno in bits 8 to 23 of the result. With ENOENT (2)
            // there, the outcome is DISKLIB_FILENOTFOUND.
            return DiskLibMakeErrorFromErrno((result >> 8) & 0xFFFF);
        case AIOMGR_KIND_FILEIO:
            // Here the file layer's result sits in bits 4 to 7, a different place from the one it
            // takes in a DiskLibError.
            return DiskLibMakeErrorFromFileIO((result >> 4) & 0xF);
        case AIOMGR_KIND_NBD:
            return result << 8 | DISKLIB_NBD;
        case AIOMGR_KIND_RDONLY:
            return DISKLIB_RDONLY;
        default:
            // The whole result, kind included, is kept as the detail, so that AIOMgr_Err2MsgString
            // can decode it later. The shift drops its top 8 bits.
            return result << 8 | DISKLIB_IOMGR;
    }
}

// No code maps to success here: 0 yields DISKLIB_NBD with an empty detail. Callers should convert
// a code once they know that the request failed.
DiskLibError DiskLibMakeErrorFromNBD(uint32 code)
{
    return code << 8 | DISKLIB_NBD;
}

// Code 0 means no error and becomes the success value 0, so a tracker's return code can be
// converted unconditionally. Code 5 gives 0x500 | DISKLIB_CHANGETRACK, and the text lookup shifts
// the 5 back out.
DiskLibError DiskLibMakeErrorFromChangeTracker(uint32 code)
{
    return code == 0 ? 0u : (code << 8 | DISKLIB_CHANGETRACK);
}

// Zero is tested on the full 64 bits, before the value is cut to its low 16. An error of 0x10000
// therefore still fails, as DISKLIB_PLUGIN with detail 0, instead of passing for success.
DiskLibError DiskLibMakeErrorFromPlugin(uint64 error)
{
    return error == 0 ? 0u : (uint32)((error & 0xFFFF) << 8 | DISKLIB_PLUGIN);
}

// Builds an error from a category and that layer's own code. The result may have another category
// than the one asked for: DISKLIB_SYSTEM with EEXIST returns DISKLIB_FILEEXISTS. Code that later
// tests for a category has to allow for this.
DiskLibError DiskLib_MakeError(uint32 category, uint32 code)
{
    switch (category) {
        case DISKLIB_IOMGR:
            return DiskLibMakeErrorFromAIO(code);
        case DISKLIB_FILEIO:
            return DiskLibMakeErrorFromFileIO((int)code);
        case DISKLIB_SYSTEM:
            return DiskLibMakeErrorFromErrno((int)code);
        case DISKLIB_NBD:
            return DiskLibMakeErrorFromNBD(code);
        default:
            // The general layout: category in the low 8 bits, detail in the 24 above. The top 8
            // bits of code are lost, which a small negative code survives because the decoder
            // extends the sign again.
            return category | code << 8;
    }
}

// Picks the text by category first and by detail second. Categories with a layer behind them ask
// that layer or a local table for the specific text; a break out of the switch falls back to the
// category's own entry in diskLibErrors. The result usually still has its message id in front.
const char *DiskLib_Err2MsgString(DiskLibError err)
{
    uint32 category = DISKLIB_ERR_CATEGORY(err);
    // The common place of the detail. The FILEIO and SYSTEM cases ignore this value and shift err
    // themselves, because their details start at bits 12 and 16.
    uint32 code = err >> 8;
    switch (category) {
        case DISKLIB_IOMGR:
            return AIOMgr_Err2MsgString(code);
        case DISKLIB_FILEIO: {
            // The value may come from another process: the file layer's end marker is no
            // result of it and gets the category's own text.
            FileIOResult result = (FileIOResult)((err >> 12) & 0xF);
            if (result == FILEIO_ERROR_LAST) {
                break;
            }
            return FileIO_MsgError(result);
        }
        case DISKLIB_SYSTEM:
            return Err_Errno2String(err >> 16);
        case DISKLIB_CRYPTO:
            return CryptoError_ToMsgString((CryptoError)code);
        case DISKLIB_KEYSAFE:
            return KeySafeError_ToMsgString((KeySafeError)code);
        case DISKLIB_NBD:
            return NBD_Err2MsgString(code);
        case DISKLIB_THIRDPARTY:
            // The code comes straight from the error value and may be anything up to 24 bits, so
            // it is checked against the table before use.
            return code < ARRAYSIZE(thirdPartyTexts) ? thirdPartyTexts[code]
                                                     : "Invalid image converter error value";
        case DISKLIB_ZLIB: {
            // The code is a signed 24-bit value; zlib names only its own codes.
            int zcode = (int)(code ^ 0x800000) - 0x800000;
            // Accepts -6 to 2, the codes zlib defines. Z_DATA_ERROR (-3) is stored as 0xFFFFFD;
            // the xor gives 0x7FFFFD and subtracting 0x800000 gives -3 again. Other values get the
            // category's text, since zError looks its argument up in a table of just those codes.
            if (zcode < Z_VERSION_ERROR || zcode > Z_NEED_DICT) {
                break;
            }
            return zError(zcode);
        }
        case DISKLIB_CHANGETRACK:
            return ChangeTracker_Err2String(code);
        default:
            break;
    }
    // The category is taken from the value itself and can exceed the table, so this check must
    // come before the lookup below. The full value is logged because the returned text does not
    // contain it.
    if (category >= DISKLIB_NUM_CATEGORIES) {
        Log("DISKLIB-LIB   : Err2MsgString: invalid DiskLibError: 0x%x\n", err);
        return "@&!*@*@(msg.disklib.invalid)Invalid Disklib error";
    }
    // Reached by categories without a detail text, such as DISKLIB_NOSPACE or DISKLIB_PLUGIN, and
    // by the FILEIO and ZLIB cases that broke out above.
    return diskLibErrors[category].msg;
}

// The form for display: the same choice of text as DiskLib_Err2MsgString, passed on without the id
// that message catalogues use.
const char *DiskLib_Err2String(DiskLibError err)
{
    return AIOMgr_StripMsgId(DiskLib_Err2MsgString(err));
}

// Gives the symbolic category name and ignores the detail: any error built with DISKLIB_SYSTEM
// yields "SYSTEM", whatever its errno. An unknown category gives "UNKNOWN" and is not logged.
const char *DiskLib_ErrName(DiskLibError err)
{
    uint32 category = DISKLIB_ERR_CATEGORY(err);
    return category < DISKLIB_NUM_CATEGORIES ? diskLibErrors[category].name : "UNKNOWN";
}

// The symbolic name doubles as the text, so what remains after the message id is the name itself.
#define NBD_MSG(name) "@&!*@*@(msg.nbd." name ")" name

// The position in the table is the code, so new names belong at the end: code 0 is NBD_ERR_SUCCESS
// and code 8 is NBD_ERR_HOSTNAME_LOOKUP.
const char *NBD_Err2MsgString(uint32 code)
{
    static const char *const texts[] = {
        NBD_MSG("NBD_ERR_SUCCESS"),           NBD_MSG("NBD_ERR_GENERIC"),
        NBD_MSG("NBD_ERR_INVALID_INPUT"),     NBD_MSG("NBD_ERR_INSUFFICIENT_RESOURCES"),
        NBD_MSG("NBD_ERR_SYSTEM_CALL"),       NBD_MSG("NBD_ERR_MALFORMED_NAME"),
        NBD_MSG("NBD_ERR_HANDSHAKE"),         NBD_MSG("NBD_ERR_SOCKET_CREATION"),
        NBD_MSG("NBD_ERR_HOSTNAME_LOOKUP"),   NBD_MSG("NBD_ERR_NETWORK_CONNECT"),
        NBD_MSG("NBD_ERR_SOCKET_IO"),         NBD_MSG("NBD_ERR_DEVICE_SERVER"),
        NBD_MSG("NBD_ERR_LOST_CONNECTION"),   NBD_MSG("NBD_ERR_HASHFILE_VOLUME"),
        NBD_MSG("NBD_ERR_HASHFILE_CREATION"), NBD_MSG("NBD_ERR_HASHFILE_INIT"),
        NBD_MSG("NBD_ERR_HASHFILE_IO"),       NBD_MSG("NBD_ERR_WRITE_FAILED"),
        NBD_MSG("NBD_ERR_NOT_IMPLEMENTED"),   NBD_MSG("NBD_ERR_DISKLIB"),
    };
    // The bound follows the table's size, so an appended entry needs no change here. Codes from 20
    // up get the invalid text.
    return code < ARRAYSIZE(texts) ? texts[code] : "@&!*@*@(msg.nbd.invalid)invalid NBD error code";
}

// Also indexed by code, 0 to 21; code 5 is "Mismatching change UUID". The texts have no message
// id, so both string forms of a change tracking error start from plain text.
const char *ChangeTracker_Err2String(uint32 code)
{
    static const char *const texts[] = {
        "Change tracking encountered no errors",
        "Change tracking is already active for this disk",
        "Change tracking is not active for this disk",
        "Not enough memory for change tracking",
        "The size of the track map exceeds the maximum limit",
        "Mismatching change UUID",
        "Unknown change epoch",
        "Attempt to map past end of disk",
        "Could not open/create change tracking file",
        "I/O error accessing change tracking file",
        "Could not delete change tracking file",
        "Invalid change tracking range ",
        "Invalid signature in change tracking file",
        "Unknown change tracking version",
        "Change tracking invalid or disk in use",
        "Change tracking target file already exists",
        "Could not rename change tracking file",
        "Attach or commit would miss tracked writes",
        "Change tracking size mismatch on read only disk",
        "Tarn tracking filter not available",
        "Tarn tracking filter failed",
        "Change tracking not supported on this disk type",
    };
    return code < ARRAYSIZE(texts) ? texts[code] : "Invalid change tracker error code";
}
