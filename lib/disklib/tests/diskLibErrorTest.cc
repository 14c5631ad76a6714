/*
 * Checks how errors of the lower layers become DiskLibError values and how those values become
 * text. A value keeps its category in the low 8 bits and a code above them, and the makers either
 * fold a known cause into a category of its own or keep the code. The text functions go the other
 * way: they pick the category from the low bits and, where it wraps another layer, ask for that
 * layer's message by code. Most tests are tables run through a loop, and none of them needs an
 * initialised library or a disk.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <set>
#include <string>

#include "diskLib.h"
#include "fileIO.h"
#include "logCapture.h"

using namespace ombrix::test;

namespace {

TEST(DiskLibErrorTest, MakersFoldLowerLayersIntoTheLibrarysCategories)
{
    // The position of the code depends on the layer: an errno starts at bit 16, a file-layer code
    // at bit 12 (end of file, code 5, gives 0x5008) and the others at bit 8. In an asynchronous
    // I/O error the low four bits choose the kind, so 0xABC0 | 11 is read-only whatever stands
    // above them. A plug-in error keeps 16 bits: 0x123456789 leaves 0x6789.
    struct Case {
        const char *what;
        DiskLibError got;
        DiskLibError expected;
    } cases[] = {
        {"success", DiskLib_MakeError(0, 0), 0},
        {"file-layer success", DiskLib_MakeError(DISKLIB_FILEIO, 0), 0},
        {"errno ENOENT", DiskLib_MakeError(DISKLIB_SYSTEM, ENOENT), DISKLIB_FILENOTFOUND},
        {"errno EACCES", DiskLibMakeErrorFromErrno(EACCES), DISKLIB_FILENOPERMISSION},
        {"errno EEXIST", DiskLibMakeErrorFromErrno(EEXIST), DISKLIB_FILEEXISTS},
        {"errno EMFILE", DiskLibMakeErrorFromErrno(EMFILE), DISKLIB_TOOMANYOPENFILES},
        {"errno ENAMETOOLONG", DiskLibMakeErrorFromErrno(ENAMETOOLONG), DISKLIB_NAMETOOLONG},
        {"errno ENOSPC", DiskLibMakeErrorFromErrno(ENOSPC), ENOSPC << 16 | DISKLIB_SYSTEM},
        {"file EOF", DiskLibMakeErrorFromFileIO(FILEIO_READ_ERROR_EOF), 0x5008},
        {"file not found", DiskLibMakeErrorFromFileIO(FILEIO_FILE_NOT_FOUND), DISKLIB_FILENOTFOUND},
        {"file exists", DiskLibMakeErrorFromFileIO(FILEIO_OPEN_ERROR_EXIST), DISKLIB_FILEEXISTS},
        {"file name too long", DiskLibMakeErrorFromFileIO(FILEIO_FILE_NAME_TOO_LONG),
         DISKLIB_NAMETOOLONG},
        {"file no space", DiskLibMakeErrorFromFileIO(FILEIO_WRITE_ERROR_NOSPC), 10 << 12 | 8},
        {"aio success", DiskLibMakeErrorFromAIO(0), 0},
        {"aio errno", DiskLibMakeErrorFromAIO(ENOENT << 8 | 2), DISKLIB_FILENOTFOUND},
        {"aio file", DiskLibMakeErrorFromAIO(FILEIO_NO_PERMISSION << 4 | 3),
         DISKLIB_FILENOPERMISSION},
        {"aio nbd", DiskLibMakeErrorFromAIO(0x57), 0x57 << 8 | DISKLIB_NBD},
        {"aio read-only", DiskLibMakeErrorFromAIO(0xABC0 | 11), DISKLIB_RDONLY},
        {"aio eof", DiskLibMakeErrorFromAIO(9), 9 << 8 | DISKLIB_IOMGR},
        {"via category 7", DiskLib_MakeError(DISKLIB_IOMGR, 11), DISKLIB_RDONLY},
        {"nbd", DiskLib_MakeError(DISKLIB_NBD, 4), 4 << 8 | DISKLIB_NBD},
        {"plain category", DiskLib_MakeError(DISKLIB_CRYPTO, 3), 3 << 8 | DISKLIB_CRYPTO},
        {"change tracker 0", DiskLibMakeErrorFromChangeTracker(0), 0},
        {"change tracker", DiskLibMakeErrorFromChangeTracker(15), 15 << 8 | 60},
        {"plug-in 0", DiskLibMakeErrorFromPlugin(0), 0},
        {"plug-in keeps 16 bits", DiskLibMakeErrorFromPlugin(0x123456789ull), 0x6789 << 8 | 62},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    // FILEIO_ERROR names no cause, so the maker looks at errno. It is set directly before the call
    // because anything run in between could change it.
    errno = EACCES;
    EXPECT_EQ(DiskLibMakeErrorFromFileIO(FILEIO_ERROR), (DiskLibError)DISKLIB_FILENOPERMISSION);
}

TEST(DiskLibErrorTest, MessagesByCategory)
{
    // Wrapping categories answer with the text of their own layer, and a code that layer does not
    // know gets its "invalid" text. The zlib row holds a negative code: 0xFFFFFD in the upper 24
    // bits is -3, Z_DATA_ERROR, so the sign must survive the shift down.
    struct Case {
        DiskLibError err;
        const char *msg;
    } cases[] = {
        {0, "@&!*@*@(msg.disklib.SUCCESS)The operation completed successfully"},
        {DISKLIB_NEEDKEY,
         "@&!*@*@(msg.disklib.NEEDKEY)Cannot decrypt disk.  Incorrect key or password"},
        {DISKLIB_NOTZELDRA, "@&!*@*@(msg.disklib.NOTZELDRA)File system isn't ZELDRA"},
        {DISKLIB_UNSUPPORTEDDEVICE,
         "@&!*@*@(msg.disklib.UNSUPPORTEDDEVICE)Operation is not supported on this type of device"},
        {0x5008, FileIO_MsgError(FILEIO_READ_ERROR_EOF)},
        {9 << 8 | DISKLIB_IOMGR, "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file"},
        {13 << 8 | DISKLIB_THIRDPARTY, "Could not determine DLL version"},
        {4 << 8 | DISKLIB_NBD, "@&!*@*@(msg.nbd.NBD_ERR_SYSTEM_CALL)NBD_ERR_SYSTEM_CALL"},
        {20 << 8 | DISKLIB_NBD, "@&!*@*@(msg.nbd.invalid)invalid NBD error code"},
        {11 << 8 | DISKLIB_CHANGETRACK, "Invalid change tracking range "},
        {22 << 8 | DISKLIB_CHANGETRACK, "Invalid change tracker error code"},
        {0xFFFFFD00u | DISKLIB_ZLIB, zError(Z_DATA_ERROR)},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(DiskLib_Err2MsgString(c.err), c.msg) << std::hex << c.err;
    }
    EXPECT_STREQ(DiskLib_Err2MsgString(28 << 16 | DISKLIB_SYSTEM), strerror(28));
    // Two codes of one category must not fall back to the same text.
    EXPECT_STRNE(DiskLib_Err2MsgString(14 << 8 | DISKLIB_THIRDPARTY),
                 DiskLib_Err2MsgString(13 << 8 | DISKLIB_THIRDPARTY));
}

// Every category that wraps nothing shows its own row, whose message id is its name.
TEST(DiskLibErrorTest, EveryPlainCategoryCarriesTheIdOfItsName)
{
    // These categories take their text from another layer, so the rule about the id does not hold
    // for them.
    const std::set<int> wrapping = {7, 8, 9, 10, 11, 34, 44, 56, 60};
    // A bare category number is a valid error value with code 0.
    for (int c = 0; c < DISKLIB_NUM_CATEGORIES; c++) {
        if (wrapping.count(c) != 0) {
            continue;
        }
        std::string msg = DiskLib_Err2MsgString(c);
        std::string prefix = std::string("@&!*@*@(msg.disklib.") + DiskLib_ErrName(c) + ")";
        // For DISKLIB_FILENOTFOUND the prefix ends in "msg.disklib.FILENOTFOUND)". The three
        // checks together say that the message is this prefix followed by a text that is not
        // empty, and that DiskLib_Err2String returns just that text.
        EXPECT_EQ(msg.substr(0, prefix.size()), prefix) << c;
        EXPECT_EQ(DiskLib_Err2String(c), msg.substr(prefix.size())) << c;
        EXPECT_GT(msg.size(), prefix.size()) << c;
    }
}

TEST(DiskLibErrorTest, TextsWithoutIdAndNames)
{
    EXPECT_STREQ(DiskLib_Err2String(DISKLIB_FILENOTFOUND),
                 "The system cannot find the file specified");
    EXPECT_STREQ(DiskLib_Err2String(13 << 8 | DISKLIB_THIRDPARTY),
                 "Could not determine DLL version");
    EXPECT_STREQ(DiskLib_ErrName(DISKLIB_CID_MISMATCH), "CID_MISMATCH");
    // Only the low 8 bits choose the name; the code above them is ignored.
    EXPECT_STREQ(DiskLib_ErrName(0x1234500 | DISKLIB_PLUGIN), "PLUGIN");
    EXPECT_STREQ(DiskLib_ErrName(0x41), "UNKNOWN");
    // An id without its closing parenthesis is not an id, so the string comes back whole.
    EXPECT_STREQ(AIOMgr_StripMsgId("@&!*@*@(no close"), "@&!*@*@(no close");
    EXPECT_STREQ(AIOMgr_StripMsgId("plain"), "plain");
}

TEST(DiskLibErrorTest, InvalidCategoryIsLoggedAndNamed)
{
    LogCapture log;
    EXPECT_STREQ(DiskLib_Err2MsgString(0x41), "@&!*@*@(msg.disklib.invalid)Invalid Disklib error");
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : Err2MsgString: invalid DiskLibError: 0x41\n"));
    EXPECT_STREQ(DiskLib_Err2String(0xFF), "Invalid Disklib error");
}

// Error values also arrive from other processes (the disk-conversion tool's stream), so
// every value of every category must give a text, whatever its code bits hold.
TEST(DiskLibErrorTest, EveryValueOfEveryCategoryHasAText)
{
    LogCapture log;
    // The codes sit at the edges of 4, 8, 16 and 24 bits. 0x7FFFFF and 0x800000 lie on either side
    // of the point where a 24-bit code turns negative when read as signed, and 0xFFFFFF is then
    // -1.
    const uint32 codes[] = {0, 1, 0xF, 0xC0, 0xFF, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFF, 0x800000, 0xFFFFFF};
    for (uint32 category = 0; category < 256; category++) {
        for (uint32 code : codes) {
            // The largest code gives 0xFFFFFF00, so the shift loses no bits in 32.
            DiskLibError err = code << 8 | category;
            const char *msg = DiskLib_Err2MsgString(err);
            ASSERT_NE(msg, nullptr) << std::hex << err;
            EXPECT_NE(DiskLib_Err2String(err), nullptr) << std::hex << err;
        }
    }
    // Codes their own layer does not name get the category's text.
    EXPECT_STREQ(DiskLib_Err2String(0xFF << 8 | DISKLIB_ZLIB), "XXX zlib error should follow");
    EXPECT_STREQ(DiskLib_Err2String(FILEIO_ERROR_LAST << 12 | DISKLIB_FILEIO),
                 "XXX File Library error should follow");
}

}  // namespace
