// State records and handles without any mount: the file format, reference counts, the
// enumeration of the state folder, names and ids, and the error table.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fuseMountTestSupport.h"
#include "logCapture.h"

using namespace ombrix::test;

namespace {

// The tests put these lines first in hand-written records, append the keys a case needs, then
// load, change or list the records through the engine and compare the handle's fields or the
// file's text. There is no refCount here, so a case that counts references has to add its own.
const char kBase[] =
    "backingPath = \"/disks/a.vmdk\"\ndiskName = \"/disks/a.vmdk\"\nmountPath = \"/mnt/a\"\n";

TEST(FuseMountRecord, ReadsPartitionPairsUntilTheFirstGapAndItsDefaults)
{
    SandboxHome home;
    // Pairs 0, 1 and 3 are written. The missing number 2 ends the reading, so "/v/a 3" must not
    // show up although its own pair is complete.
    WriteRecord(77, std::string(kBase) +
                        "refCount = \"3\"\nmountPath0 = \"/v/a\"\nloopPath0 = \"/dev/loop1p1\"\n"
                        "mountPath1 = \"/v/a 2\"\nloopPath1 = \"/dev/loop1p2\"\n"
                        "mountPath3 = \"/v/a 3\"\nloopPath3 = \"/dev/loop1p3\"\n");
    FuseDiskHandle *h;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(77, &h));
    // Loading a record adds no reference: the count is still the 3 that was written. Opening a
    // handle, as a later test does, is what raises it.
    EXPECT_EQ(3, h->refCount);
    EXPECT_TRUE(h->privateFlatFile);  // absent: private
    EXPECT_FALSE(h->isRemote);
    EXPECT_EQ(NULL, h->rootBSDDev);
    // The record has no key for this path; it is derived from mountPath, "/mnt/a" plus "/flat".
    EXPECT_STREQ("/mnt/a/flat", h->flatPath);
    ASSERT_NE(nullptr, h->partitions);
    EXPECT_STREQ("/v/a 2", h->partitions->mountPath);  // read order flips
    ASSERT_NE(nullptr, h->partitions->next);
    EXPECT_EQ(nullptr, h->partitions->next->next);

    // Written back and read again: the same facts.
    h->rootBSDDev = strdup("/dev/loop1");
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountWriteRecord(h));
    FuseDiskHandle *again;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(77, &again));
    EXPECT_STREQ("/dev/loop1", again->rootBSDDev);
    // Reading stops at the first gap, so a second entry after the round trip shows that both pairs
    // were written under consecutive numbers.
    EXPECT_NE(nullptr, again->partitions->next);
    FuseMountFreeHandle(again);
    FuseMountFreeHandle(h);
}

TEST(FuseMountRecord, BrokenRecords)
{
    SandboxHome home;
    // Text that is no dictionary gives a different error from a dictionary that lacks a needed
    // key. The first case has no backingPath; the empty text parses, but has no keys at all, and
    // so ends the same way.
    struct Case {
        const char *text;
        FuseMountError want;
    } cases[] = {
        {"diskName = \"x\"\nmountPath = \"/m\"\n", FUSEMOUNT_INTERNAL},
        {"\x01\x02garbage without equals\n", FUSEMOUNT_DICT},
        {"", FUSEMOUNT_INTERNAL},
    };
    for (const auto &c : cases) {
        WriteRecord(5, c.text);
        // A junk value that is not NULL, so the check below proves that a failed load clears the
        // output itself. It must never be followed or freed.
        FuseDiskHandle *h = (FuseDiskHandle *)0x1;
        EXPECT_EQ(c.want, FuseMountLoadRecord(5, &h)) << c.text;
        EXPECT_EQ(NULL, h);
    }
    // With no file at all the disk counts as not mounted, which callers can tell apart from a
    // damaged record.
    unlink(RecordFile(5).c_str());
    FuseDiskHandle *h;
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_MOUNTED, FuseMountLoadRecord(5, &h));
}

TEST(FuseMountRecord, ReferencesCountAndClosingPastZeroChangesNothing)
{
    SandboxHome home;
    TempDir dir;
    std::string disk = dir.write("d.vmdk", "x");
    char *name = FuseMountDiskName(NULL, disk.c_str());
    // The record has to lie under the id that opening this path will compute. Its diskName is that
    // of another disk, so the opens below succeed by id alone.
    uint64 id = FuseMountDiskId(name);
    free(name);
    std::string record = WriteRecord(id, std::string(kBase) + "refCount = \"1\"\n");

    FuseDiskHandle *a, *b;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountOpenHandle(NULL, disk.c_str(), FALSE, &a));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountOpenHandle(NULL, disk.c_str(), FALSE, &b));
    // One reference from the record, one for a and one for b make 3.
    EXPECT_EQ(3, b->refCount);
    FuseMount_CloseHandle(a);
    FuseMount_CloseHandle(b);
    FuseMount_CloseHandle(NULL);

    WriteRecord(id, std::string(kBase) + "refCount = \"0\"\n");
    std::string before = ReadFile(record);
    // TRUE opens without taking a reference. Otherwise the count would go from 0 to 1 and the
    // release below would have one to give back.
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountOpenHandle(NULL, disk.c_str(), TRUE, &a));
    LogCapture log;
    EXPECT_EQ(FUSEMOUNT_INTERNAL, FuseMountRelease(a));
    EXPECT_TRUE(log.contains("Trying to close more handles than were opened on disk"));
    // The whole text is compared, so a count written below zero or wrapped round would show.
    EXPECT_EQ(before, ReadFile(record));
    // The refused release did not free the handle, so it still has to be closed.
    FuseMount_CloseHandle(a);
}

TEST(FuseMountRecord, PartitionsAddAndRemoveUnderTheLock)
{
    SandboxHome home;
    WriteRecord(9, std::string(kBase) + "refCount = \"1\"\n");
    FuseDiskHandle *h;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(9, &h));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountAddPartition(h, "/v/a", "/dev/loop3p1"));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountAddPartition(h, "/v/a 2", "/dev/loop3p2"));
    // The caller owns the array and each string in it, and frees both.
    char **paths;
    int count;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(h, &paths, &count));
    ASSERT_EQ(2, count);
    for (int i = 0; i < count; i++) {
        free(paths[i]);
    }
    free(paths);
    // No handle is passed, so the answer comes from the records in the state folder: partition
    // mounts count, and so does the disk's own mountPath.
    EXPECT_TRUE(FuseMountIsMountPointInUse("/v/a 2"));
    EXPECT_TRUE(FuseMountIsMountPointInUse("/mnt/a"));
    EXPECT_FALSE(FuseMountIsMountPointInUse("/v/b"));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountRemovePartition(h, "/v/a"));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(h, NULL, &count));
    EXPECT_EQ(1, count);
    EXPECT_FALSE(FuseMountIsMountPointInUse("/v/a"));

    // The record gone: the lock-and-reload operations say so.
    unlink(RecordFile(9).c_str());
    // The handle still has its partition list in memory, but the record on disk decides.
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_MOUNTED, FuseMountAddPartition(h, "/v/c", "/dev/loop3p3"));
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_MOUNTED, FuseMount_GetPartitionMounts(h, NULL, &count));
    EXPECT_EQ(0, count);
    FuseMountFreeHandle(h);
}

TEST(FuseMountRecord, EnumerationTakesNumberedRecordsOnly)
{
    SandboxHome home;
    std::string state = StateDir();
    WriteRecord(123, std::string(kBase) + "rootBSDDev = \"/dev/loop9\"\n");
    rename(RecordFile(123).c_str(), (state + "/123abc.info").c_str());
    // "123abc.info" stands for record 123, which must exist under its own name to load.
    WriteRecord(123, std::string(kBase) + "rootBSDDev = \"/dev/loop9\"\n");
    RunTool("cp '" + RecordFile(123) + "' '" + state + "/123.info.bak'");
    RunTool("cp '" + RecordFile(123) + "' '" + state + "/abc.info'");

    FuseDiskHandle **handles;
    int count;
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMountListHandles(&handles, &count));
    // "123.info.bak" has the wrong ending and "abc.info" no leading number, so both are passed
    // over.
    EXPECT_EQ(2, count);  // 123.info and 123abc.info both name record 123
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(123u, handles[i]->id);
    }
    FuseMountFreeHandleList(handles, count);
    EXPECT_TRUE(FuseMount_AnyDiskMounted());

    FuseDiskHandle *found = NULL;
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_FindByRootDevice("/dev/loop9", &found, &count));
    ASSERT_NE(nullptr, found);
    FuseMount_CloseHandle(found);
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_MOUNTED, FuseMount_FindByRootDevice("/dev/loop8", &found, &count));

    // A record that vanished between listing and loading is reported and its leftovers go.
    WriteRecord(55, kBase);
    unlink(RecordFile(55).c_str());
    // "55x.info" is listed as record 55, but 55.info is gone, which gives the same state as a
    // record removed in mid-listing. The folder 55 is the leftover.
    RunTool("mkdir -p '" + state + "/55' && touch '" + state + "/55x.info'");
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_MOUNTED, FuseMountListHandles(&handles, &count));
    // The list is set even when the call reports an error, so it is freed here too.
    FuseMountFreeHandleList(handles, count);
    EXPECT_NE(0, access((state + "/55").c_str(), F_OK));
}

// A listing takes references on the lister's own records only: another user's is read and
// left as it was, so a lister that dies holds nothing of it.
TEST(FuseMountRecord, AListingTakesNoReferencesOnAnotherUsersRecords)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's listing needs root";
    }
    SandboxHome home;
    std::string state = StateDir();
    const uid_t nobody = 65534;
    std::string own = WriteRecord(61, std::string(kBase) + "refCount = \"1\"\nownerUid = \"" +
                                          std::to_string(nobody) + "\"\n");
    std::string other =
        WriteRecord(62, std::string(kBase) + "refCount = \"1\"\nownerUid = \"1234\"\n");
    // Nobody may change the folder's records (its own ones) for this case.
    RunTool("chmod 0755 '" + home.path() + "' && chmod -R a+rwX '" + home.path() + "/var'");
    // The chmod lets the child write both records, so an unchanged text comes from the check of
    // the owner and not from a denied write.
    const std::string otherBefore = ReadFile(other);
    ExpectChildPassed(RunUnprivileged([&] {
                          FuseDiskHandle **handles;
                          int count;
                          CHILD_REQUIRE(FuseMountListHandles(&handles, &count) ==
                                        FUSEMOUNT_SUCCESS);
                          CHILD_REQUIRE(count == 2);
                          for (int i = 0; i < count; i++) {
                              // Only record 62 belongs to someone else, so only its handle is
                              // marked as holding no reference.
                              CHILD_REQUIRE(handles[i]->noRef == (handles[i]->id == 62));
                          }
                          CHILD_REQUIRE(ReadFile(own).find("refCount = \"2\"") !=
                                        std::string::npos);
                          CHILD_REQUIRE(ReadFile(other) == otherBefore);
                          // Freeing the list gives the references back: the child's own record
                          // goes from 2 to 1.
                          FuseMountFreeHandleList(handles, count);
                          CHILD_REQUIRE(ReadFile(own).find("refCount = \"1\"") !=
                                        std::string::npos);
                          return 0;
                      }),
                      "");
    // Checked again because the child compared this record before it freed the list; the freeing
    // must not touch it either.
    EXPECT_EQ(otherBefore, ReadFile(other));
}

TEST(FuseMountRecord, NamesAndIds)
{
    TempDir dir;
    std::string disk = dir.write("real/d.vmdk", "x");
    RunTool("ln -s '" + dir.file("real") + "' '" + dir.file("link") + "'");
    char *a = FuseMountDiskName(NULL, disk.c_str());
    char *b = FuseMountDiskName(NULL, dir.file("link/d.vmdk").c_str());
    ASSERT_NE(nullptr, a);
    // The link is resolved, so both paths lead to one name, one id and therefore one record.
    EXPECT_STREQ(a, b);
    EXPECT_EQ(FuseMountDiskId(a), FuseMountDiskId(b));
    free(a);
    free(b);
    EXPECT_EQ(NULL, FuseMountDiskName(NULL, dir.file("none.vmdk").c_str()));
    // A name of this form comes back unchanged and needs no local file, unlike the missing path
    // above, which gives NULL.
    char *colon = FuseMountDiskName(NULL, "[ds] vm/d.vmdk:x");
    EXPECT_STREQ("[ds] vm/d.vmdk:x", colon);
    free(colon);

    char user[] = "user", other[] = "other", server[] = "server.example";
    QuibDiskLibTicketRecord ticket = {(char *)"nfc", (char *)"s-1"};
    // credType decides how cred1 is read: 1 as a user name, 3 as a ticket record whose first
    // string is used. The user is part of the name, so the same disk opened by "user" and by
    // "other" has two names.
    struct Case {
        uint32 credType;
        void *cred1;
        const char *name;
    } cases[] = {
        {1, user, "user@server.example:d.vmdk"},
        {1, other, "other@server.example:d.vmdk"},
        {3, &ticket, "nfc@server.example:d.vmdk"},
    };
    for (const auto &c : cases) {
        QuibDiskLibConnectParams params = {NULL, server, c.credType, c.cred1, NULL, NULL, 902};
        char *name = FuseMountDiskName(&params, "d.vmdk");
        EXPECT_STREQ(c.name, name);
        free(name);
    }
}

TEST(FuseMountErrors, TextsAndNames)
{
    struct Case {
        FuseMountError err;
        const char *name;
        const char *text;
    } cases[] = {
        {FUSEMOUNT_SUCCESS, "SUCCESS", "The operation completed successfully"},
        {FUSEMOUNT_DISK_NOT_SAFE, "DISK_NOT_SAFE", "It is not safe to mount the virtual disk.  "},
        {FUSEMOUNT_OS_NOT_SAFE, "OS_NOT_SAFE", "Cannot mount virtual disks on this system."},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, FuseMount_GetErrorName(c.err));
        std::string text = TakeString(FuseMount_GetErrorString(c.err));
        // Only the start is compared, since a text may go on with details such as the disk
        // concerned.
        EXPECT_EQ(0u, text.find(c.text)) << text;
    }
    // A value past the end of the enumeration must give a fixed name and not index beyond the
    // table.
    int outside = FUSEMOUNT_NUM_ERRORS + 3;
    EXPECT_STREQ("UNKNOWN", FuseMount_GetErrorName((FuseMountError)outside));
}

}  // namespace
