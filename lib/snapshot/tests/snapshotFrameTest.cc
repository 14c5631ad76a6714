/*
 * Checks the helpers the snapshot library is built on: error texts and mappings, progress
 * percentages, string lists, file names and paths, permissions of new files, and two entry points,
 * the disk library's file creation hook and the cached configuration load. The tests share no
 * objects, but the permission test changes the process umask and puts it back at its end. Most of
 * them run a table of cases, so a new rule is usually a new row. Where the library returns an
 * allocated string, the test takes it over and releases it.
 */
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "fileIO.h"
#include "msg.h"
#include "snapshotInt.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::TempDir;
using snaptest::ModeOf;
using snaptest::TypeOf;

namespace {

TEST(SnapshotErrors, TextsComeFromTheLayerBehindTheError)
{
    // Code 37 is the first past the known ones tried here, since 36 still has a text of its own
    // below. An unknown type gets the generic message.
    EXPECT_STREQ(MSG_MAGIC "(msg.snapshot.error.invalid)Invalid snapshot error",
                 Snapshot_Err2MsgString(37, 0));
    EXPECT_STREQ(FileIO_MsgError(FILEIO_FILE_NOT_FOUND),
                 Snapshot_Err2MsgString(SNAPSHOTERR_FILEIO, FILEIO_FILE_NOT_FOUND));
    // FILEIO_ERROR_LAST is a bound and not an error, so it falls back to the generic message
    // instead of reaching the file layer's texts.
    EXPECT_STREQ(MSG_MAGIC "(msg.snapshot.error.invalid)Invalid snapshot error",
                 Snapshot_Err2MsgString(SNAPSHOTERR_FILEIO, FILEIO_ERROR_LAST));
    // Err2String gives the bare text, without the message identifier that Err2MsgString puts in
    // front.
    EXPECT_STREQ("A needed file was not found",
                 Snapshot_Err2String(SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0)));
    EXPECT_STREQ("Insufficient permissions",
                 Snapshot_Err2String(SnapshotMakeError(SNAPSHOTERR_NOPERM, 0)));
    EXPECT_STREQ(MSG_MAGIC "(msg.snapshot.error-MINFREESPACE)Available free space is less than "
                           "configured minimum free space",
                 Snapshot_Err2MsgString(36, 0));
}

TEST(SnapshotErrors, MakersMapTheLowerLayersCodes)
{
    // The same errno can map differently by maker: EIO becomes NOPERM through
    // SnapshotMakeErrnoError but a FILEIO error through the lock maker. For that one, 0 means the
    // lock is held by someone else and not success.
    struct Case {
        SnapshotError got;
        uint32 type;
        int32 code;
    } cases[] = {
        {SnapshotMakeErrnoError(EACCES), SNAPSHOTERR_FILEIO, FILEIO_NO_PERMISSION},
        {SnapshotMakeErrnoError(EPERM), SNAPSHOTERR_FILEIO, FILEIO_NO_PERMISSION},
        {SnapshotMakeErrnoError(ENOENT), SNAPSHOTERR_FILEIO, FILEIO_FILE_NOT_FOUND},
        {SnapshotMakeErrnoError(ENAMETOOLONG), SNAPSHOTERR_FILEIO, FILEIO_FILE_NAME_TOO_LONG},
        {SnapshotMakeErrnoError(ENOSPC), SNAPSHOTERR_NOSPACE, 0},
        {SnapshotMakeErrnoError(EIO), SNAPSHOTERR_NOPERM, 0},
        {SnapshotMakeFileIOError(FILEIO_SUCCESS), SNAPSHOTERR_SUCCESS, 0},
        {SnapshotMakeFileIOError(FILEIO_LOCK_FAILED), SNAPSHOTERR_FILEIO, FILEIO_LOCK_FAILED},
        {SnapshotMakeEncFileError(FILEIO_FILE_NOT_FOUND), SNAPSHOTERR_FILEIO, 6},
        {SnapshotMakeEncFileError(14), SNAPSHOTERR_ENCFILE, 14},
        {SnapshotMakeDiskLibError(DiskLib_MakeError(DISKLIB_CANCELLED, 0)), SNAPSHOTERR_DISKLIB,
         DISKLIB_CANCELLED},
        {SnapshotMakeDiskLibError(0x100), SNAPSHOTERR_SUCCESS, 0},
        {SnapshotLockErrorToSnapshotError(0), SNAPSHOTERR_LOCKED, 0},
        {SnapshotLockErrorToSnapshotError(EPERM), SNAPSHOTERR_NOPERM, 0},
        {SnapshotLockErrorToSnapshotError(ENAMETOOLONG), SNAPSHOTERR_FILEIO, 8},
        {SnapshotLockErrorToSnapshotError(EIO), SNAPSHOTERR_FILEIO, 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        EXPECT_EQ(cases[i].type, SNAPSHOT_ERROR_TYPE(cases[i].got)) << i;
        // The code column means nothing for a success, so it is compared for failures alone.
        if (cases[i].type != SNAPSHOTERR_SUCCESS) {
            EXPECT_EQ(cases[i].code, SNAPSHOT_ERROR_CODE(cases[i].got)) << i;
        }
    }
    // Cancelling can surface from the disk library or from file I/O, and both count; a plain file
    // error does not.
    EXPECT_TRUE(SnapshotErrorIsCancel(SNAPSHOTERR_DISKLIB, DISKLIB_CANCELLED));
    EXPECT_TRUE(SnapshotErrorIsCancel(SNAPSHOTERR_FILEIO, FILEIO_CANCELLED));
    EXPECT_FALSE(SnapshotErrorIsCancel(SNAPSHOTERR_FILEIO, FILEIO_ERROR));
}

// Notes the percentage and asks to stop at 100, which lets the test see that the callback's answer
// is passed back.
Bool RecordPercent(void *data, int percent)
{
    ((std::vector<int> *)data)->push_back(percent);
    return percent < 100;
}

TEST(SnapshotProgress, PercentCoversTheWholeJob)
{
    std::vector<int> seen;
    // Job 0 of 3. A finished part gives (0 + 1) / 3, cut to 33; with index 2 it gives 100, and
    // with index 1 it gives 66.
    SnapshotProgress p = {RecordPercent, &seen, 3, 0};
    EXPECT_TRUE(SnapshotProgressCallback(&p, 10, 10));
    p.index = 2;
    EXPECT_FALSE(SnapshotProgressCallback(&p, 10, 10));
    p.index = 1;
    SnapshotProgressCallback(&p, 5, 0);  // an empty disk counts as done
    // A job with no parts must report 100 and not divide by zero.
    p.count = 0;
    p.index = 0;
    SnapshotProgressCallback(&p, 0, 0);
    EXPECT_EQ((std::vector<int>{33, 100, 66, 100}), seen);
}

TEST(SnapshotStringLists, OrderAppendRemoveAndLookup)
{
    SnapshotStringList *list = NULL;
    // Each add goes to the front, so a, b, c is stored as c, b, a.
    for (const char *s : {"a", "b", "c"}) {
        SnapshotStringListAdd(&list, s);
    }
    SnapshotStringList *dst = NULL;
    SnapshotStringListAdd(&dst, "x");
    // The source is appended in its own order and stays valid: both lists are freed separately at
    // the end, so they must not share nodes.
    Snapshot_AppendStringList(list, &dst);
    std::vector<std::string> order;
    for (SnapshotStringList *n = dst; n != NULL; n = n->next) {
        order.push_back(n->str);
    }
    EXPECT_EQ((std::vector<std::string>{"x", "c", "b", "a"}), order);
    // The list is now b, x, c, b, a. Removing "b" leaves x, c, b, a, hence counts of 5 and 4.
    SnapshotStringListAdd(&dst, "b");
    EXPECT_FALSE(SnapshotStringListRemove(&dst, "q"));
    EXPECT_EQ(5, SnapshotStringListCount(dst));
    EXPECT_TRUE(SnapshotStringListRemove(&dst, "b"));
    EXPECT_TRUE(SnapshotStringListContains(dst, "b"));  // only the first of two goes
    EXPECT_EQ(4, SnapshotStringListCount(dst));
    // A NULL entry must not match the empty string, nor upset the lookup.
    SnapshotStringListAdd(&dst, NULL);
    EXPECT_FALSE(SnapshotStringListContains(dst, ""));
    EXPECT_TRUE(SnapshotStringInList("one;two;three", "two"));
    // Items match as a whole, so the start of "two" is not enough.
    EXPECT_FALSE(SnapshotStringInList("one;two;three", "tw"));
    EXPECT_TRUE(SnapshotStringInList("one;two;three", "three"));
    Snapshot_FreeStringList(dst);
    SnapshotStringListFree(list);
}

TEST(SnapshotNames, ConfigExtensionsExtensionSplitAndMemoryNames)
{
    // The extension counts only at the very end and in lower case; everything else is returned
    // unchanged.
    struct Case {
        const char *in;
        const char *out;
    } strip[] = {{"vm.rux", "vm"},     {"vm.ruxa", "vm"},     {"a/vm.cfg", "a/vm"},
                 {"vm.RUX", "vm.RUX"}, {"vm.vmdk", "vm.vmdk"}, {"vm.rux.bak", "vm.rux.bak"}};
    for (const Case &c : strip) {
        std::string s = c.in;
        // The cut is made in place and s keeps its old size, so the comparison goes through
        // c_str().
        SnapshotStripConfigExt(s.data());
        EXPECT_STREQ(c.out, s.c_str()) << c.in;
    }
    // A writable array, since the split may end the string early. Without an extension the name
    // stays whole and "vmdk" is returned as the default, in memory the caller frees.
    char disk[] = "disk";
    char *ext = SnapshotSplitExtension(disk);
    EXPECT_STREQ("vmdk", ext);
    EXPECT_STREQ("disk", disk);
    free(ext);
    char named[] = "x/base.vhd";
    ext = SnapshotSplitExtension(named);
    EXPECT_STREQ("vhd", ext);
    EXPECT_STREQ("x/base", named);
    free(ext);
    char *mem = SnapshotMainMemName("vm-Snapshot1.vmsn");
    EXPECT_STREQ("vm-Snapshot1.vmem", mem);
    free(mem);
}

TEST(SnapshotNames, FullPathsFollowTheWorkingDirectory)
{
    TempDir dir;
    // No working directory, "." and "" all mean the configuration's own directory. A relative one
    // is taken below it, and an absolute one replaces it.
    struct Case {
        const char *workingDir;
        std::string expected;
    } cases[] = {{NULL, dir.file("a.vmsn")},
                 {".", dir.file("a.vmsn")},
                 {"", dir.file("a.vmsn")},
                 {"/elsewhere", "/elsewhere/a.vmsn"},
                 {"sub", dir.file("sub/a.vmsn")}};
    for (const Case &c : cases) {
        char *full = Snapshot_MakeFullPath(c.workingDir, dir.path().c_str(), "a.vmsn");
        EXPECT_EQ(c.expected, ombrix::test::TakeString(full));
    }
}

TEST(SnapshotPermissions, NewFilesTakeTheConfigurationsClassWithoutOtherWrite)
{
    struct Case {
        mode_t cfgMode;
        int permClass;
        mode_t descriptor;
        mode_t checkpoint;
        mode_t config;
    } cases[] = {
        {0644, 1, 0644, 0600, 0755},
        {0600, 2, 0600, 0600, 0711},
        {0660, 3, 0660, 0660, 0771},
        {0666, 4, 0660, 0660, 0771},  // never writable by others
    };
    // A strict umask shows which modes are subject to it and which are set in spite of it.
    mode_t oldMask = umask(077);
    for (const Case &c : cases) {
        TempDir dir;
        std::string cfg = dir.write("vm.rux", "");
        // Set explicitly, because the umask would have cut the mode the file was created with.
        chmod(cfg.c_str(), c.cfgMode);
        int permClass = SnapshotPermClass(cfg.c_str());
        EXPECT_EQ(c.permClass, permClass) << std::oct << c.cfgMode;
        struct {
            const char *name;
            // The upper-case .RUX still gets the execute bits of a configuration, so the
            // extension's case does not matter here.
            mode_t mode;
        } files[] = {{"vm.vmsd", c.descriptor}, {"vm-Snapshot1.vmsn", c.checkpoint},
                     {"other.RUX", c.config}};
        for (const auto &f : files) {
            FileIODescriptor fd;
            FileIO_Invalidate(&fd);
            ASSERT_EQ(FILEIO_SUCCESS,
                      SnapshotCreateFileIO(&fd, FILEIO_OPEN_CREATE_SAFE, FILEIO_OPEN_ACCESS_WRITE,
                                           dir.file(f.name).c_str(), permClass, NULL));
            FileIO_Close(&fd);
            // Classes 1 and 2 obey the umask: 0644 becomes 0600 and 0711 becomes 0700. From class
            // 3 on the group shares the files, so 0660 must survive the umask of 077.
            mode_t expected = c.permClass >= 3 ? f.mode : f.mode & ~(mode_t)077;
            EXPECT_EQ(expected, ModeOf(dir.file(f.name))) << f.name << " class " << permClass;
        }
    }
    umask(oldMask);
    // A configuration that cannot be examined falls into class 1, the same as mode 0644.
    EXPECT_EQ(1, SnapshotPermClass("/nonexistent/vm.rux"));
}

TEST(SnapshotDiskLibHook, CreatesNewFilesAndRefusesExistingOnesUnlessAllowed)
{
    snaptest::VMBundle vm;
    std::string hint = vm.write("hint", "");
    chmod(hint.c_str(), 0640);
    std::string path = vm.path("new-s001.vmdk");
    EXPECT_EQ((uint32)DISKLIB_SUCCESS, SnapshotDiskLibCreateFile(path.c_str(), hint.c_str(), FALSE));
    // The new file takes the mode of the hint file.
    EXPECT_EQ(0640u, ModeOf(path));
    vm.write("new-s001.vmdk", "old contents");
    uint32 err = SnapshotDiskLibCreateFile(path.c_str(), hint.c_str(), FALSE);
    // Only the category is compared, as the error may carry further detail in its other bits.
    EXPECT_EQ((uint32)DISKLIB_FILEEXISTS, DISKLIB_ERR_CATEGORY(err));
    // With TRUE an existing file is emptied and reused, and a NULL hint is accepted.
    EXPECT_EQ((uint32)DISKLIB_SUCCESS, SnapshotDiskLibCreateFile(path.c_str(), NULL, TRUE));
    EXPECT_EQ("", ombrix::test::ReadFile(path));
    // The disk library must hold this function as its hook, or its own file creation would pass
    // these rules by.
    EXPECT_EQ((DiskLibCreateFileFn)SnapshotDiskLibCreateFile, DiskLib_Tunables()->createFileFn);
}

TEST(SnapshotInit, CachedConfigNeedsProcessConfigurationMode)
{
    snaptest::VMBundle vm;
    vm.writeConfig("");
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_LoadCachedConfig(vm.cfg().c_str(), NULL, NULL)));
    // The refused call must not leave a snapshot descriptor with content behind.
    EXPECT_FALSE(ombrix::test::ReadFile(vm.vmsd()).size() > 0);
}

}  // namespace
