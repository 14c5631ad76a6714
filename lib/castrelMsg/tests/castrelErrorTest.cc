/*
 * Checks the error table, the lookup of codes in it and the translation of other libraries' error
 * codes into QuibError values. The table tests read quibErrorTable directly, the lookup tests go
 * through QuibFindErrorEntry, Quib_GetErrorName and Quib_GetErrorText, and the translation tests
 * run lists of cases through the Quib_Translate functions. A looked-up text is kept, so a test
 * that loads a catalogue must use a row whose text no other test here asks for.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "castrelErrorTable.h"
#include "castrelMsg.h"
#include "logCapture.h"
#include "msg.h"
#include "testSupport.h"

namespace {

const std::string kIdPrefix = "@&!*@*@(msg.castrelErrMsgId.";

// Linear search by name, nullptr when there is none. The first table test checks that names are
// unique, so the first match is the only one.
const QuibErrorEntry *RowNamed(const std::string &name)
{
    for (size_t i = 0; i < quibErrorTableSize; i++) {
        if (name == quibErrorTable[i].name) {
            return &quibErrorTable[i];
        }
    }
    return nullptr;
}

// The default text after a row's message id.
std::string DefaultText(const QuibErrorEntry &row)
{
    std::string id = row.localizableText;
    // The first closing parenthesis ends the id, so later ones in the text are kept:
    // "...QUIB_E_FAIL)Unknown error" gives "Unknown error". Without one, find returns npos, npos +
    // 1 wraps to 0 and the whole string comes back.
    return id.substr(id.find(')') + 1);
}

TEST(ErrorTableTest, RowsCarryTheirIdsAndEndWithTheFailRow)
{
    // An ASSERT, since the next line indexes with the size minus 1, which would wrap on an empty
    // table. Adding or removing a row means changing this count.
    ASSERT_EQ(224u, quibErrorTableSize);
    const QuibErrorEntry &last = quibErrorTable[quibErrorTableSize - 1];
    EXPECT_EQ(QUIB_E_FAIL, last.code);
    EXPECT_STREQ("QUIB_E_FAIL", last.name);
    EXPECT_STREQ("@&!*@*@(msg.castrelErrMsgId.QUIB_E_FAIL)Unknown error", last.localizableText);

    std::set<std::string> names;
    for (size_t i = 0; i < quibErrorTableSize; i++) {
        const QuibErrorEntry &row = quibErrorTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second);
        // Compares prefix, name and parenthesis as one piece: for QUIB_E_FAIL that is 28 + 11 + 1
        // = 40 characters. substr stops at the end of a shorter text, so such a row fails the
        // comparison instead of throwing.
        EXPECT_EQ(
            kIdPrefix + row.name + ")",
            std::string(row.localizableText).substr(0, kIdPrefix.size() + strlen(row.name) + 1));
        EXPECT_FALSE(DefaultText(row).empty());
        // Lookup keeps just the low 16 bits of an error, so a row with a larger code could never
        // be found.
        EXPECT_LT(row.code, 0x10000u);
        // Only QUIB_E_FAIL, at the end, may carry code 1: an earlier one would end searches.
        EXPECT_TRUE(row.code != QUIB_E_FAIL || i == quibErrorTableSize - 1);
    }
}

// Texts that callers show or compare.
TEST(ErrorTableTest, DefaultTextsOfTheRowsCallersRelyOn)
{
    // Found by name rather than by code, so a row that shares its code with an earlier one would
    // still be checked itself. Changing one of these default texts in the table means changing it
    // here.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"QUIB_OK", "The operation was successful"},
        {"QUIB_E_FAIL", "Unknown error"},
        {"QUIB_E_OUT_OF_MEMORY", "Memory allocation failed: out of memory"},
        {"QUIB_E_INVALID_ARG", "One of the parameters was invalid"},
        {"QUIB_E_DUDO",
         "The system returned an error. Communication with the virtual machine "
         "may have been interrupted"},
        {"QUIB_E_FILE_NOT_FOUND", "A file was not found"},
        {"QUIB_E_OBJECT_IS_BUSY",
         "This function cannot be performed because the handle is "
         "executing another function"},
        {"QUIB_E_NOT_SUPPORTED", "The operation is not supported"},
        {"QUIB_E_FILE_ERROR", "A file access error occurred on the host or guest operating system"},
        {"QUIB_E_CANCELLED", "The operation was canceled"},
        {"QUIB_E_FILE_ALREADY_EXISTS", "The file already exists"},
        {"QUIB_E_FILE_ACCESS_ERROR", "You do not have access rights to this file"},
        {"QUIB_E_FILE_ALREADY_LOCKED", "The file is already in use"},
        {"QUIB_E_OBJECT_NOT_FOUND",
         "The request refers to an object that no longer exists or has never existed"},
        {"QUIB_E_DUDO_NOT_MOUNTED", "The virtual machine has not been opened correctly"},
        {"QUIB_E_INVALID_UTF8_STRING", "The string parameter has incorrect encoding"},
        {"QUIB_E_OPERATION_ALREADY_IN_PROGRESS", "Operation is already in progress"},
        {"QUIB_E_CANNOT_WAIT_IN_CALLBACK",
         "Cannot call QuibJob_Wait from within a callback function"},
        {"QUIB_E_UNFINISHED_JOB", "Job has not finished yet"},
        {"QUIB_E_NEED_KEY", "A decryption key is needed to perform the operation"},
        {"QUIB_E_INVALID_HANDLE", "The handle is not a valid QUIB object"},
        {"QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE",
         "The operation is not supported on this type of handle"},
        {"QUIB_E_TOO_MANY_HANDLES", "Too many handles are open"},
        {"QUIB_E_NOT_FOUND", "Invalid file - a required section of the file is missing"},
        {"QUIB_E_TYPE_MISMATCH", "Invalid file - an object has the wrong type"},
        {"QUIB_E_INVALID_XML", "Invalid file - contents may be corrupt"},
        {"QUIB_E_VM_NOT_RUNNING", "The virtual machine needs to be powered on"},
        {"QUIB_E_VM_IS_RUNNING",
         "The virtual machine should not be powered on. It appears to be running already"},
        {"QUIB_E_VM_IS_IN_VMTEAM", "The virtual machine belongs to a Team"},
        {"QUIB_E_NOTHING_TO_REPAIR", "There is nothing to repair on this handle"},
        {"QUIB_E_NEED_DIFFERENT_REPAIR", "This handle requires a different repair"},
        {"QUIB_E_CANNOT_CONNECT_TO_VM", "Cannot connect to the virtual machine"},
        {"QUIB_E_HOST_USER_PERMISSIONS", "Insufficient permissions in host operating system"},
        {"QUIB_E_UNRECOGNIZED_PROPERTY", "Unrecognized handle property identifier"},
        {"QUIB_E_INVALID_PROPERTY_VALUE", "Invalid property value"},
        {"QUIB_E_READ_ONLY_PROPERTY", "Cannot change a read-only property"},
        {"QUIB_E_MISSING_REQUIRED_PROPERTY", "This handle is missing a required property"},
        {"QUIB_E_INVALID_SERIALIZED_DATA",
         "A serialized object is invalid and cannot be deserialized"},
        {"QUIB_E_WORKING_COPY_EXISTS", "Another client is already editing this handle"},
        {"QUIB_E_BAD_VM_INDEX", "The index parameter does not correspond to a result set"},
        {"QUIB_E_INVALID_MESSAGE_HEADER",
         "A message header was corrupted or has the incorrect version"},
        {"QUIB_E_INVALID_MESSAGE_BODY", "A message body was corrupted or is missing"},
        {"QUIB_E_SNAPSHOT_DISKLIB", "Disk problem"},
        {"QUIB_E_CRYPTO_NEED_PASSWORD", "Password required for this operation"},
        {"QUIB_E_CRYPTO_BAD_PASSWORD", "Incorrect password"},
    };
    for (const auto &[name, text] : rows) {
        const QuibErrorEntry *row = RowNamed(name);
        ASSERT_NE(nullptr, row) << name;
        EXPECT_EQ(text, DefaultText(*row)) << name;
    }
}

// Only the low 16 bits select a row; a shared code finds its first row, and a code without
// a row finds QUIB_E_FAIL.
TEST(ErrorLookupTest, CodesFindTheirRowsByNameAndText)
{
    struct Case {
        QuibError error;
        const char *name;
        const char *text;
    };
    // 0x10000 + 3000 is 68536, whose low 16 bits are 3000 again, and the case with the upper 32
    // bits set reduces to QUIB_E_OUT_OF_MEMORY in the same way. 7004 has a row and its neighbour
    // 7005 has none, so a lookup that settled for the nearest code would fail. 16044 is a code
    // that Quib_TranslateDiskLibError can return, as the translation cases show, yet it reads as
    // "Unknown error".
    const std::vector<Case> cases = {
        {0, "QUIB_OK", "The operation was successful"},
        {QUIB_E_CANCELLED, "QUIB_E_CANCELLED", "The operation was canceled"},
        {25, "QUIB_E_OBJECT_NOT_FOUND",
         "The request refers to an object that no longer exists or has never existed"},
        {16065, "QUIB_E_DISK_NODEVICE", "The disk's host device was not found"},
        {16066, "QUIB_E_DISK_UNSUPPORTEDDEVICE", "The disk's host device is not supported"},
        {0x10000 + 3000, "QUIB_E_TIMEOUT_WAITING_FOR_TOOLS",
         "Timed out waiting for the guest tools to start in the virtual machine"},
        {0xFFFFFFFF00000000ull + QUIB_E_OUT_OF_MEMORY, "QUIB_E_OUT_OF_MEMORY",
         "Memory allocation failed: out of memory"},
        {1, "QUIB_E_FAIL", "Unknown error"},
        {16044, "QUIB_E_FAIL", "Unknown error"},
        {7004, "QUIB_E_NEEDS_WORKING_COPY", "This change needs a working copy of the handle"},
        {7005, "QUIB_E_FAIL", "Unknown error"},
        {0xFFFF, "QUIB_E_FAIL", "Unknown error"},
        {QUIB_E_REG_INCORRECT_VALUE_TYPE, "QUIB_E_REG_INCORRECT_VALUE_TYPE",
         "The registry value has the wrong type"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, Quib_GetErrorName(c.error)) << c.error;
        // No case here uses the row that the French catalogue of a later test replaces, so "fr"
        // gives the default text whichever test runs first.
        EXPECT_STREQ(c.text, Quib_GetErrorText(c.error, "fr")) << c.error;
        EXPECT_STREQ(c.name, QuibFindErrorEntry(c.error)->name) << c.error;
    }
    // Each row but the three that share a code is what its own code finds.
    size_t shadowed = 0;
    for (size_t i = 0; i < quibErrorTableSize; i++) {
        // Compares row addresses, since rows that share a code cannot be told apart by it. The
        // comparison adds 1 when the search stops at another row.
        shadowed += QuibFindErrorEntry(quibErrorTable[i].code) != &quibErrorTable[i];
    }
    EXPECT_EQ(3u, shadowed);
}

TEST(ErrorLookupTest, TextIsLookedUpOnceAndSharedAcrossThreads)
{
    // Sized before the threads start: a thread writes only its own element and the vector never
    // reallocates under them, so no lock is needed.
    std::vector<const char *> texts(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); i++) {
        // i is captured by value because the loop changes it while threads may still be running.
        threads.emplace_back(
            [&texts, i] { texts[i] = Quib_GetErrorText(QUIB_E_SNAPSHOT_LOCKED, NULL); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // These are pointer comparisons: all callers must get the very same string, not equal copies.
    // The elements may be read only after the joins above.
    for (const char *text : texts) {
        EXPECT_EQ(texts[0], text);
    }
    EXPECT_EQ(texts[0], Quib_GetErrorText(QUIB_E_SNAPSHOT_LOCKED, NULL));
    EXPECT_STREQ("A snapshot operation is already in progress", texts[0]);
}

// The catalogue of the current locale replaces the default text. This is the only reader of
// its row, whose text is kept once looked up.
TEST(ErrorLookupTest, CatalogueTextReplacesTheDefault)
{
    ombrix::test::TempDir dir;
    // The key is the row's message id without the marker and parentheses around it; the value
    // stands in quotes.
    std::string file =
        dir.write("errors.vmsg",
                  "msg.castrelErrMsgId.QUIB_E_DEBUGGER_UNINITIALIZED = \"Debogueur absent\"\n");
    ASSERT_TRUE(Msg_LoadMessageFile("fr", file.c_str()));
    EXPECT_STREQ("Debogueur absent", Quib_GetErrorText(QUIB_E_DEBUGGER_UNINITIALIZED, "fr"));
    Msg_SetLocale(NULL, "ombrix");
}

// One translation to check. The call is held as a function and runs inside the loop, after the log
// capture exists; a result computed while the list was built would have logged too early to be
// seen.
struct Translated {
    const char *what;
    std::function<QuibError()> translate;
    QuibError expected;
    const char *logged;  // a line the translation logs, or NULL
};

// Plain codes go in as numbers; AIO, disk library and packed snapshot codes can combine a kind in
// the low bits with a detail shifted above it. The kind decides how the detail is read, and the
// same detail can arrive by several routes: 6 gives QUIB_E_FILE_NOT_FOUND both as 3 | (6 << 4)
// from AIO and as the detail of snapshot error 3.
TEST(ErrorTranslationTest, LibraryCodesTranslate)
{
    // In AIO codes a file, crypto or NBD detail starts at bit 4 and an errno at bit 8: 2 | (ENOSPC
    // << 8) is 2 | (28 << 8) = 7170. In disk codes the detail starts at bit 8, except for kind 8,
    // at bit 12, and kind 9, at bit 16: 8 | (4 << 12) = 16392 and 9 | (EACCES << 16) = 851977. A
    // packed snapshot code has its detail in the upper 32 bits, so (19 << 32) | 5 must match the
    // pair (5, 19). The 30 and 4 in the logged system errors are Linux errno values.
    const std::vector<Translated> cases = {
        {"dudo ok", [] { return Quib_TranslateDUDOError(3); }, QUIB_OK, NULL},
        {"dudo message", [] { return Quib_TranslateDUDOError(-44); }, QUIB_E_FAIL, NULL},
        {"dudo pipe", [] { return Quib_TranslateDUDOError(-33); }, QUIB_E_VM_NOT_RUNNING, NULL},
        {"dudo sid", [] { return Quib_TranslateDUDOError(-39); }, QUIB_E_FILE_ACCESS_ERROR, NULL},
        {"dudo limits", [] { return Quib_TranslateDUDOError(-65); },
         QUIB_E_VM_EXCEEDS_HOST_RESOURCE_LIMIT, NULL},
        {"dudo other", [] { return Quib_TranslateDUDOError(-13); }, QUIB_E_DUDO, NULL},
        {"dudo positive", [] { return Quib_TranslateDUDOError(4); }, QUIB_E_DUDO, NULL},
        {"dudo login",
         [] { return Quib_TranslateDUDOErrorText("x: Login (username/password) incorrect"); },
         QUIB_E_HOST_USER_PERMISSIONS, NULL},
        {"dudo text", [] { return Quib_TranslateDUDOErrorText("Timeout"); }, QUIB_E_DUDO, NULL},
        {"dudo null text", [] { return Quib_TranslateDUDOErrorText(NULL); }, QUIB_E_DUDO, NULL},
        {"fileio quota", [] { return Quib_TranslateFileIOError(11); }, QUIB_E_DISK_FULL, NULL},
        {"fileio eof", [] { return Quib_TranslateFileIOError(5); }, QUIB_E_HOST_FILE_ERROR_EOF,
         NULL},
        {"fileio unknown", [] { return Quib_TranslateFileIOError(12); }, QUIB_E_FAIL, NULL},
        {"crypto 1", [] { return Quib_TranslateCryptoError(1); }, QUIB_E_GUEST_USER_PERMISSIONS,
         NULL},
        {"crypto io", [] { return Quib_TranslateCryptoError(8); }, QUIB_E_FILE_ERROR,
         "Quib_TranslateCryptoError: crypto error = 8\n"},
        {"crypto 9", [] { return Quib_TranslateCryptoError(9); }, QUIB_E_FAIL, NULL},
        {"keysafe 5", [] { return Quib_TranslateKeySafeError(5); }, QUIB_E_CRYPTO_ERROR, NULL},
        {"keysafe io", [] { return Quib_TranslateKeySafeError(8); }, QUIB_E_FILE_ERROR,
         "Quib_TranslateKeySafeError: key safe error = 8\n"},
        {"nbd 11", [] { return Quib_TranslateNbdError(11); }, QUIB_E_HOST_TCP_SOCKET_ERROR, NULL},
        {"nbd 16", [] { return Quib_TranslateNbdError(16); }, QUIB_E_FILE_ERROR,
         "Quib_TranslateNbdError: received Nbd Error 16\n"},
        {"nbd 1", [] { return Quib_TranslateNbdError(1); }, QUIB_E_FAIL, NULL},
        {"errno EISDIR", [] { return Quib_TranslateSystemError(EISDIR); }, QUIB_E_NOT_A_FILE,
         "Castrel operation failed with system error: "},
        {"errno EROFS", [] { return Quib_TranslateSystemError(EROFS); }, QUIB_E_FILE_ERROR,
         "Quib_TranslateSystemError: system error = 30\n"},
        {"errno EINTR", [] { return Quib_TranslateSystemError(EINTR); }, QUIB_E_FAIL,
         "(4), translated to 1\n"},
        {"aio async", [] { return Quib_TranslateAIOError(1); }, QUIB_OK, NULL},
        {"aio errno", [] { return Quib_TranslateAIOError(2 | (ENOSPC << 8)); }, QUIB_E_DISK_FULL,
         NULL},
        {"aio fileio", [] { return Quib_TranslateAIOError(3 | (6 << 4)); }, QUIB_E_FILE_NOT_FOUND,
         NULL},
        {"aio crypto", [] { return Quib_TranslateAIOError(4 | (7 << 4)); },
         QUIB_E_CRYPTO_BAD_PASSWORD, NULL},
        {"aio sector", [] { return Quib_TranslateAIOError(6); }, QUIB_E_HOST_DISK_SECTORSIZE, NULL},
        {"aio nbd", [] { return Quib_TranslateAIOError(7 | (12 << 4)); }, QUIB_E_HOST_TCP_CONN_LOST,
         NULL},
        {"aio 8", [] { return Quib_TranslateAIOError(8); }, QUIB_E_FAIL, NULL},
        {"converter", [] { return Quib_TranslateConverterError(7); }, 16049, NULL},
        {"converter image", [] { return Quib_TranslateConverterError(10); },
         QUIB_E_FILE_ACCESS_ERROR, NULL},
        {"disk plugin", [] { return Quib_TranslateDiskLibError(62 | (3006 << 8)); }, 3006, NULL},
        {"disk fileio", [] { return Quib_TranslateDiskLibError(8 | (4 << 12)); },
         QUIB_E_FILE_ALREADY_LOCKED, NULL},
        {"disk system", [] { return Quib_TranslateDiskLibError(9 | (EACCES << 16)); },
         QUIB_E_FILE_ACCESS_ERROR, NULL},
        {"disk iomgr", [] { return Quib_TranslateDiskLibError(7 | (9 << 8)); },
         QUIB_E_HOST_FILE_ERROR_EOF, NULL},
        {"disk keysafe", [] { return Quib_TranslateDiskLibError(11 | (6 << 8)); },
         QUIB_E_CRYPTO_LOCKED, NULL},
        {"disk nbd", [] { return Quib_TranslateDiskLibError(34 | (8 << 8)); },
         QUIB_E_HOST_SERVER_NOT_FOUND, NULL},
        {"disk thirdparty", [] { return Quib_TranslateDiskLibError(44 | (1 << 8)); }, 16044, NULL},
        {"disk nospace", [] { return Quib_TranslateDiskLibError(13); }, QUIB_E_DISK_FULL, NULL},
        {"disk 38", [] { return Quib_TranslateDiskLibError(38); }, QUIB_E_FILE_ACCESS_ERROR, NULL},
        {"disk 36", [] { return Quib_TranslateDiskLibError(36); }, QUIB_E_FAIL, NULL},
        {"disk 65", [] { return Quib_TranslateDiskLibError(65); }, QUIB_E_FAIL, NULL},
        {"snapshot fileio", [] { return Quib_TranslateSnapshotError(3, 6); }, QUIB_E_FILE_NOT_FOUND,
         NULL},
        {"snapshot fileio generic", [] { return Quib_TranslateSnapshotError(3, 2); },
         QUIB_E_FILE_ERROR, "Quib_TranslateSnapshotError: file IO error = 2\n"},
        {"snapshot disklib", [] { return Quib_TranslateSnapshotError(5, 19); },
         QUIB_E_DISK_CANTSHRINK, NULL},
        {"snapshot disklib fail", [] { return Quib_TranslateSnapshotError(5, 50); },
         QUIB_E_SNAPSHOT_DISKLIB, NULL},
        {"snapshot template", [] { return Quib_TranslateSnapshotError(19, 0); }, QUIB_E_TEMPLATE_VM,
         NULL},
        {"snapshot 25", [] { return Quib_TranslateSnapshotError(25, 0); }, QUIB_E_FAIL, NULL},
        {"snapshot min space", [] { return Quib_TranslateSnapshotError(36, 0); },
         QUIB_E_SNAPSHOT_MIN_FREE_SPACE, NULL},
        {"packed snapshot ok", [] { return Quib_TranslatePackedSnapshotError(0); }, QUIB_OK, NULL},
        {"packed snapshot detail high",
         [] { return Quib_TranslatePackedSnapshotError(((uint64)19 << 32) | 5); },
         QUIB_E_DISK_CANTSHRINK, NULL},
        {"authd refused", [] { return Quib_TranslateAuthdError(4); }, QUIB_E_HOST_USER_PERMISSIONS,
         NULL},
        {"authd other", [] { return Quib_TranslateAuthdError(2); }, QUIB_E_CANNOT_CONNECT_TO_VM,
         NULL},
        {"authd ok", [] { return Quib_TranslateAuthdError(0); }, QUIB_OK, NULL},
        {"hgfs 14", [] { return Quib_TranslateHgfsError(14); }, QUIB_E_FILE_NAME_INVALID, NULL},
        {"hgfs 6", [] { return Quib_TranslateHgfsError(6); }, QUIB_E_FILE_ERROR,
         "Quib_TranslateHgfsError: hgfs error = 6\n"},
        {"hgfs 2", [] { return Quib_TranslateHgfsError(2); }, QUIB_E_FAIL, NULL},
    };
    for (const Translated &c : cases) {
        ombrix::test::LogCapture log;
        QuibError error = c.translate();
        EXPECT_EQ(c.expected, error) << c.what;
        // The result must fit in 32 bits even when the input does not, as with the packed snapshot
        // detail.
        EXPECT_EQ(0u, error >> 32) << c.what;
        // NULL skips the check; it does not claim that the translation logs nothing. The expected
        // line may be a fragment, such as "(4), translated to 1", the end of what EINTR logs.
        if (c.logged != NULL) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
        }
    }
}

TEST(ErrorTranslationTest, PostedMessagesTranslateByTheirFirstKnownText)
{
    struct Case {
        const char *text;
        Bool found;
        QuibError error;
    };
    // Texts can match in the middle of a message, and precedence matters: "Out of memory. No free
    // data blocks." also contains "Out of memory", so the longer text has to win to give
    // QUIB_E_DISK_FULL rather than QUIB_E_VM_INSUFFICIENT_HOST_MEMORY. The swap file message needs
    // both of its parts: "Busy" alone and "Failed to initialize swap file" alone find nothing, and
    // only together do they give QUIB_E_FILE_ALREADY_LOCKED.
    const std::vector<Case> cases = {
        {"Out of memory. No free data blocks.", TRUE, QUIB_E_DISK_FULL},
        {"Open failed: Device or resource busy", TRUE, QUIB_E_FILE_ALREADY_LOCKED},
        {"Unable to enter record/replay mode now", TRUE, QUIB_E_UNABLE_TO_REPLAY_VM},
        {"Busy: Failed to initialize swap file", TRUE, QUIB_E_FILE_ALREADY_LOCKED},
        {"Busy", FALSE, 0},
        {"Failed to initialize swap file", FALSE, 0},
        {"Write: No space left on device", TRUE, QUIB_E_DISK_FULL},
        {"Out of memory", TRUE, QUIB_E_VM_INSUFFICIENT_HOST_MEMORY},
        {"Lock was not free", TRUE, QUIB_E_FILE_ALREADY_LOCKED},
        {"Something else", FALSE, 0},
    };
    for (const Case &c : cases) {
        ombrix::test::LogCapture log;
        // Still 0 after a miss, the value the unmatched cases expect.
        QuibError error = 0;
        EXPECT_EQ(c.found, Quib_TranslateMsgPostError(c.text, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
        // A miss logs the text in quotes and a hit must not: the two sides are equal only when
        // exactly one of found and logged holds.
        EXPECT_EQ(!c.found, log.contains(std::string("Quib_TranslateMsgPostError: No translation "
                                                     "found for error message \"") +
                                         c.text + "\".\n"))
            << c.text;
    }
    QuibError error = 0;
    EXPECT_FALSE(Quib_TranslateMsgPostError(NULL, &error));
    // This text has a translation, as the cases above show, so the FALSE comes from the missing
    // output pointer alone.
    EXPECT_FALSE(Quib_TranslateMsgPostError("Out of memory", NULL));
}

}  // namespace
