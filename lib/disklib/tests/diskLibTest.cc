/*
 * Checks the parts of the library that work without a real disk image: its counted start and end,
 * tunables, create types, file naming and creation, progress reports, I/O completions and vector
 * checks. Tests that depend on library state pair DiskLib_Init with DiskLib_Exit themselves, since
 * the count and the tunables are shared by the whole process. Small structs with a static callback
 * stand in for clients: the library hands back the pointer it was given, the callback casts it to
 * the struct and records the call, and the test then compares the record.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diskLibInt.h"
#include "iovector.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// A handle with no file behind it that counts how often the library closes it and returns a chosen
// result.
struct FakeDisk {
    DiskLibHandleInt handle = {};
    int closes = 0;
    DiskLibError closeResult = 0;
    static DiskLibError Close(DiskLibHandleInt *h)
    {
        // The handle's chain pointer leads back to the object that holds it.
        FakeDisk *d = (FakeDisk *)h->chain;
        d->closes++;
        return d->closeResult;
    }
    FakeDisk()
    {
        handle.closeChain = Close;
        // The handle now points at this very object, so a copy would report its closes to the
        // original; the object must also stay alive until the library has closed it.
        handle.chain = this;
    }
};

TEST(DiskLibStateTest, InitIsCountedAndTheLastExitClosesOpenDisks)
{
    LogCapture log;
    ASSERT_TRUE(DiskLib_Init());
    ASSERT_TRUE(DiskLib_Init());
    FakeDisk a, b;
    // One close fails, to show that the last exit logs the failure and still closes both disks.
    b.closeResult = DISKLIB_FILENOTFOUND;
    DiskLibHandleListAdd(&a.handle);
    DiskLibHandleListAdd(&b.handle);
    // Brings the count from 2 to 1: the library stays usable and both disks stay open.
    DiskLib_Exit();
    EXPECT_TRUE(DiskLib_IsInitialized());
    EXPECT_EQ(DiskLibCheckInit(), 0u);
    EXPECT_EQ(a.closes + b.closes, 0);
    // Brings the count to 0, which closes whatever is still in the handle list.
    DiskLib_Exit();
    EXPECT_EQ(a.closes, 1);
    EXPECT_EQ(b.closes, 1);
    EXPECT_TRUE(
        log.contains("DISKLIB-LIB   : Failed to close a disk: "
                     "The system cannot find the file specified (25).\n"));
    EXPECT_EQ(DiskLibCheckInit(), (DiskLibError)DISKLIB_NOINIT);
}

TEST(DiskLibStateTest, ExitWithoutInitOnlyWarns)
{
    LogCapture log;
    DiskLib_Exit();
    EXPECT_TRUE(log.contains("DiskLib_Exit called on uninitialized DiskLib\n"));
    EXPECT_FALSE(DiskLib_IsInitialized());
}

// One client of the process initialising and exiting the library while another's thread uses
// it (the interface's disk checks beside a host services worker).
TEST(DiskLibStateTest, ClientsComeAndGoWhileAnotherThreadUsesTheLibrary)
{
    // This outer start keeps the count at 1 or more, so the pairs in the loop move it between 1
    // and 2 and the other thread must never find the library uninitialised.
    ASSERT_TRUE(DiskLib_Init());
    std::atomic<bool> done{false};
    // A plain int is enough: only the user thread writes it, and it is read after the join, which
    // orders the two.
    int notInitialized = 0;
    std::thread user([&] {
        while (!done.load()) {
            notInitialized += DiskLibCheckInit() != 0;
        }
    });
    for (int i = 0; i < 2000; i++) {
        ASSERT_TRUE(DiskLib_Init());
        DiskLib_Exit();
    }
    done = true;
    user.join();
    EXPECT_EQ(0, notInitialized);
    // The 2000 pairs must have left the count where it was, so that exactly one more exit ends the
    // library.
    EXPECT_TRUE(DiskLib_IsInitialized());
    DiskLib_Exit();
    EXPECT_FALSE(DiskLib_IsInitialized());
}

TEST(DiskLibStateTest, TunablesReturnToDefaultsAfterReinit)
{
    ASSERT_TRUE(DiskLib_Init());
    // The same pointer is used again after the exit and the second start, so the tunables must
    // stay at one address and be refilled in place.
    DiskLibTunables *t = DiskLib_Tunables();
    // 0x3ff800 is 4192256 sectors, or 2 GiB less 1 MiB.
    EXPECT_EQ(t->twoGBSparseExtentSize, 0x3ff800u);
    EXPECT_STREQ(t->unbufAioMgr, "Unbuf");
    EXPECT_STREQ(t->defaultCipher, "AES-128");
    EXPECT_TRUE(t->diskLocking);
    t->sparsePreallocSectors = 0;
    EXPECT_TRUE(DiskLib_SetCreateFileFunc("posix-clone"));
    // An unknown name is refused and leaves the mode chosen just before in place.
    EXPECT_FALSE(DiskLib_SetCreateFileFunc("bogus"));
    EXPECT_EQ(t->createFileMode, DISKLIB_CREATEFILE_POSIX_CLONE);
    EXPECT_NE(DiskLibZeroPage(), nullptr);
    EXPECT_EQ((uintptr_t)DiskLibZeroPage() % 4096, 0u);
    DiskLib_Exit();
    ASSERT_TRUE(DiskLib_Init());
    EXPECT_EQ(t->sparsePreallocSectors, 102400u);
    EXPECT_EQ(t->createFileMode, DISKLIB_CREATEFILE_LEGACY);
    DiskLib_Exit();
}

TEST(DiskLibStateTest, CreateTypesByNameAndFlags)
{
    LogCapture log;
    ASSERT_TRUE(DiskLib_Init());
    // Names are matched without regard to case.
    EXPECT_EQ(DiskLib_CreateTypeFromName("MonolithicSPARSE"), 2);
    EXPECT_EQ(DiskLib_CreateTypeFromName("zeldraRaw"), 19);
    for (const char *bad : {"", "foo"}) {
        log.clear();
        EXPECT_EQ(DiskLib_CreateTypeFromName(bad), DISKLIB_CREATETYPE_UNKNOWN);
        EXPECT_TRUE(
            log.contains(std::string("DISKLIB-LIB   : Unknown type of disk '") + bad + "'\n"));
    }
    EXPECT_EQ(TakeString(DiskLib_CreateTypeName(22)), "streamOptimized");
    // Types 15 and 0 have no name to give; for 15 the flags in the table below are defined all the
    // same.
    EXPECT_EQ(DiskLib_CreateTypeName(15), nullptr);
    EXPECT_EQ(DiskLib_CreateTypeName(0), nullptr);

    // The flags stand in the order of the checks in the loop. Type 2, for instance, is
    // child-capable, sparse, growable, monolithic and parent-capable, owns its extent files and
    // supports change tracking, but is neither legacy, flat nor zeldra.
    struct Row {
        int type;
        bool legacy, child, sparse, growable, owns, mono, flat, zeldra, noCid, parent, tracking;
    } rows[] = {
        {2, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1},  {5, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0},
        {6, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0},  {15, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1},
        {17, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, {23, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0},
        {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // The cast makes every non-zero result count as true before it is compared.
        EXPECT_EQ((bool)DiskLibCreateTypeIsLegacy(r.type), r.legacy);
        EXPECT_EQ((bool)DiskLibCreateTypeIsChildCapable(r.type), r.child);
        EXPECT_EQ((bool)DiskLibCreateTypeIsSparse(r.type), r.sparse);
        EXPECT_EQ((bool)DiskLibCreateTypeIsGrowable(r.type), r.growable);
        EXPECT_EQ((bool)DiskLibCreateTypeOwnsExtentFiles(r.type), r.owns);
        EXPECT_EQ((bool)DiskLibCreateTypeIsMonolithic(r.type), r.mono);
        EXPECT_EQ((bool)DiskLibCreateTypeIsFlat(r.type), r.flat);
        EXPECT_EQ((bool)DiskLibCreateTypeIsZeldra(r.type), r.zeldra);
        EXPECT_EQ((bool)DiskLibCreateTypeHasNoContentId(r.type), r.noCid);
        EXPECT_EQ((bool)DiskLibCreateTypeIsParentCapable(r.type), r.parent);
        EXPECT_EQ((bool)DiskLibCreateTypeSupportsChangeTracking(r.type), r.tracking);
    }
    EXPECT_EQ(TakeString(DiskLib_ListTransportModes()), "file:nbdssl:nbd");
    DiskLib_Exit();
}

TEST(DiskLibNamingTest, ExtentFileNames)
{
    // The index counts from 0 and the number in the name from 1, so index 1 gives s002. The suffix
    // goes before the extension, and a dot in a folder name does not count as one. The legacy form
    // leaves the first extent's name alone, uses two digits, and puts the number before .dsk even
    // when .REDO follows.
    struct Case {
        std::string got;
        const char *expected;
    } cases[] = {
        {TakeString(DiskLibSparseExtentFileName("/vm/disk.vmdk", 1)), "/vm/disk-s002.vmdk"},
        {TakeString(DiskLibSparseExtentFileName("/vm.d/disk", 0)), "/vm.d/disk-s001"},
        {TakeString(DiskLibFlatExtentFileName("disk.vmdk", 0)), "disk-f001.vmdk"},
        {TakeString(DiskLibMonolithicFlatFileName("a/b.c/disk.vmdk")), "a/b.c/disk-flat.vmdk"},
        {TakeString(DiskLibZeldraExtentFileName(18, "x.vmdk")), "x-flatdelta.vmdk"},
        {TakeString(DiskLibZeldraExtentFileName(12, "x.vmdk")), "x-delta.vmdk"},
        {TakeString(DiskLibLegacyExtentFileName("disk.dsk", 0)), "disk.dsk"},
        {TakeString(DiskLibLegacyExtentFileName("disk.dsk", 9)), "disk-10.dsk"},
        {TakeString(DiskLibLegacyExtentFileName("disk.dsk.REDO", 1)), "disk-02.dsk.REDO"},
        {TakeString(DiskLibLegacyExtentFileName("/d/.dsk", 1)), "/d/-02.dsk"},
        {TakeString(DiskLibLegacyExtentFileName("/d.x/plain", 2)), "/d.x/plain-03"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(DiskLibNamingTest, LogFormCutsTicketsOfRemotePathsOnly)
{
    // The cut falls at the first ? or !, whichever comes earlier, and drops the rest. The last
    // three rows stay whole: https is not one of the schemes concerned, the next has no user
    // before the host, and the last is a local path.
    struct Case {
        const char *path;
        const char *expected;
    } cases[] = {
        {"zorva-nfc://user@server.example:902/vm/disk.vmdk?ticket=secret",
         "zorva-nfc://user@server.example:902/vm/disk.vmdk"},
        {"AUTHD://u@server.example:1/x!opt?t", "AUTHD://u@server.example:1/x"},
        {"ha-nfcssl://u@server.example:9/d?a!b", "ha-nfcssl://u@server.example:9/d"},
        {"https://u@server.example:902/x?ticket=1", "https://u@server.example:902/x?ticket=1"},
        {"zorva-nfc://server.example/x?ticket=1", "zorva-nfc://server.example/x?ticket=1"},
        {"/plain/path?with!marks", "/plain/path?with!marks"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TakeString(DiskLibPathForLog(c.path)), c.expected);
    }
}

TEST(DiskLibFileTest, NewFilesGetTheConfiguredPermissions)
{
    TempDir dir;
    LogCapture log;
    ASSERT_TRUE(DiskLib_Init());
    DiskLibTunables *t = DiskLib_Tunables();
    // The mask belongs to the process, so it is fixed for the expected modes and put back after
    // the loop. With 022 a request for 0666 gives 0644.
    mode_t old = umask(022);
    std::string hint = dir.write("hint", "");
    // The clone mode takes over the hint's permissions without the execute bits: 0751 becomes
    // 0640. Without a hint it falls back to 0600 and logs that.
    chmod(hint.c_str(), 0751);
    struct Case {
        int mode;
        const char *hint;
        mode_t expected;
    } cases[] = {
        {DISKLIB_CREATEFILE_LEGACY, nullptr, 0600},
        {DISKLIB_CREATEFILE_POSIX_UMASK, nullptr, 0644},
        {DISKLIB_CREATEFILE_POSIX_CLONE, hint.c_str(), 0640},
        {DISKLIB_CREATEFILE_POSIX_CLONE, nullptr, 0600},
    };
    int n = 0;
    for (const Case &c : cases) {
        t->createFileMode = c.mode;
        // Each case needs a name not used before, because FALSE refuses to replace a file.
        std::string path = dir.file("f" + std::to_string(n++));
        ASSERT_EQ(DiskLibCreateFile(path.c_str(), c.hint, FALSE), 0u);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << c.mode;
    }
    umask(old);
    EXPECT_TRUE(log.contains("(hint '<none>'), using default\n"));

    std::string existing = dir.write("existing", "data");
    // A refused create must leave the old content alone, while TRUE replaces the file and empties
    // it.
    EXPECT_EQ(DiskLibCreateFile(existing.c_str(), nullptr, FALSE),
              (DiskLibError)DISKLIB_FILEEXISTS);
    EXPECT_EQ(ReadFile(existing), "data");
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : Cannot create file " + existing + "\n"));
    EXPECT_EQ(DiskLibCreateFile(existing.c_str(), nullptr, TRUE), 0u);
    EXPECT_EQ(ReadFile(existing), "");
    EXPECT_EQ(DiskLibCreateFile(dir.file("no/such/dir").c_str(), nullptr, FALSE),
              (DiskLibError)DISKLIB_FILENOTFOUND);

    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static int routineCalls;
    // Once a routine is installed it is called instead of the built-in ways, and its error reaches
    // the caller unchanged.
    t->createFileFn = [](const char *, const char *, Bool) -> DiskLibError {
        routineCalls++;
        return DISKLIB_NOSPACE;
    };
    EXPECT_EQ(DiskLibCreateFile(dir.file("g").c_str(), nullptr, FALSE),
              (DiskLibError)DISKLIB_NOSPACE);
    EXPECT_EQ(routineCalls, 1);
    DiskLib_Exit();
}

TEST(DiskLibFileTest, FailedFileNameIsSwappedSafelyAndClearedAtExit)
{
    ASSERT_TRUE(DiskLib_Init());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        // The index is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([i] {
            for (int j = 0; j < 200; j++) {
                DiskLibSetFailedFileName(("/f" + std::to_string(i)).c_str());
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // Which thread wrote last is open, so only the common start is checked; a torn or freed string
    // would be likely to fail here.
    EXPECT_EQ(TakeString(DiskLib_GetFailedFileName()).substr(0, 2), "/f");
    DiskLibSetFailedFileName("/last");
    EXPECT_EQ(TakeString(DiskLib_GetFailedFileName()), "/last");
    DiskLib_Exit();
    EXPECT_EQ(DiskLib_GetFailedFileName(), nullptr);
}

TEST(DiskLibFileTest, SpaceNeedsAddUpPerFileSystem)
{
    TempDir dir;
    // The list must start as null; the first call makes its first entry.
    DiskLibSpaceNeeded *list = nullptr;
    DiskLibSpaceNeededAdd(&list, dir.file("a").c_str(), 10);
    DiskLibSpaceNeededAdd(&list, dir.file("b").c_str(), 5);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    // Both files lie in the same folder and so share one entry: 10 + 5 sectors, under the path
    // that was added first.
    EXPECT_EQ(list->sectors, 15u);
    EXPECT_EQ(list->path, dir.file("a"));
    // /proc is a file system of its own, so this need gets a second entry.
    DiskLibSpaceNeededAdd(&list, "/proc/self/status", 1);
    EXPECT_NE(list->next, nullptr);
    DiskLibSpaceNeededFree(list);
}

TEST(DiskLibFileTest, NewIdentifiersCarryThePrefix)
{
    std::string a = TakeString(DiskLibNewUUID());
    std::string b = TakeString(DiskLibNewUUID());
    // 16 bytes as two hex digits each make 32 characters, and the 15 separators between them bring
    // it to 47. The one after the eighth byte, at index 23, is a dash.
    EXPECT_EQ(a.size(), 47u);
    EXPECT_EQ(a.substr(0, 10), "60 00 A8 3");
    EXPECT_EQ(a[23], '-');
    EXPECT_NE(a, b);
}

TEST(DiskLibFileTest, SplitPath)
{
    char *dir = nullptr;
    char *name = nullptr;
    // The split is at the last run of slashes: that run is dropped, while the double slash further
    // up stays.
    DiskLibSplitPath("/vm//disks//disk.vmdk", &dir, &name);
    EXPECT_EQ(TakeString(dir), "/vm//disks");
    EXPECT_EQ(TakeString(name), "disk.vmdk");
    // A caller that wants only the name may pass null for the folder.
    DiskLibSplitPath("disk.vmdk", nullptr, &name);
    EXPECT_EQ(TakeString(name), "disk.vmdk");
}

// Records each report; answer is what the callback returns, and false asks the library to stop.
struct ProgressLog {
    std::vector<std::pair<uint64, uint64>> calls;
    bool answer = true;
    static Bool Report(void *data, uint64 done, uint64 total)
    {
        ProgressLog *p = (ProgressLog *)data;
        p->calls.push_back({done, total});
        return p->answer;
    }
};

TEST(DiskLibProgressTest, ReportsOncePerIntervalAndAtTheEnd)
{
    ProgressLog log;
    // The record holds a total of 100 sectors, none done and a report every 40. Steps of 10
    // therefore report at 40 and 80, and at 100 because the work is complete, though only 20 more
    // were done.
    DiskLibProgress p = {100, 0, 40, ProgressLog::Report, &log, FALSE};
    for (int i = 0; i < 10; i++) {
        DiskLibProgressAdd(&p, 10 * 512);  // 10 sectors a step
    }
    EXPECT_EQ(log.calls,
              (std::vector<std::pair<uint64, uint64>>{{40, 100}, {80, 100}, {100, 100}}));

    ProgressLog big;
    DiskLibProgress q = {1000, 0, 40, ProgressLog::Report, &big, FALSE};
    DiskLibProgressAdd(&q, 40 * 512);
    DiskLibProgressAdd(&q, 40 * 512);
    EXPECT_EQ(big.calls.size(), 2u);

    // The third report is answered with false, which sets cancelled; the fourth step then makes no
    // call, so the count stays at 3.
    big.answer = false;
    DiskLibProgressAdd(&q, 40 * 512);
    EXPECT_TRUE(q.cancelled);
    DiskLibProgressAdd(&q, 40 * 512);
    EXPECT_EQ(big.calls.size(), 3u);
    // Null stands for work without progress and is ignored.
    DiskLibProgressAdd(nullptr, 512);
}

TEST(DiskLibProgressTest, TwoPhasesShareOneBar)
{
    ProgressLog log;
    DiskLibProgressPhases ph = {TRUE, FALSE, 0, ProgressLog::Report, &log};
    // The first pass fills half the bar, so 50 of 100 is shown as 50 of 200. The second pass is
    // scaled to the same total: 200 of 400 is half of it, giving 100 + 50 = 150.
    DiskLibProgressPhasesReport(&ph, 50, 100);
    ph.firstPass = FALSE;
    DiskLibProgressPhasesReport(&ph, 200, 400);
    DiskLibProgressPhasesReport(&ph, 400, 400);
    EXPECT_EQ(log.calls,
              (std::vector<std::pair<uint64, uint64>>{{50, 200}, {150, 200}, {200, 200}}));
    // With no first pass before it, the numbers go through unscaled.
    DiskLibProgressPhases plain = {FALSE, FALSE, 0, ProgressLog::Report, &log};
    DiskLibProgressPhasesReport(&plain, 3, 9);
    EXPECT_EQ(log.calls.back(), (std::pair<uint64, uint64>{3, 9}));
}

struct Routine {
    int calls = 0;
    DiskLibError result = 0;
    static void Done(void *data, DiskLibError result)
    {
        Routine *r = (Routine *)data;
        r->calls++;
        r->result = result;
    }
};

TEST(DiskLibCompletionTest, PiecesReportUntilNothingIsOutstanding)
{
    struct Case {
        DiskLibError first, second, expected;
    } cases[] = {
        {0, 0, 0},
        {DISKLIB_NOSPACE, DISKLIB_RDONLY, DISKLIB_RDONLY},  // the last failure wins
        {DISKLIB_NOSPACE, 0, DISKLIB_NOSPACE},              // a success keeps a failure
    };
    for (const Case &c : cases) {
        Routine r;
        // The record expects 512 bytes. After 300 the routine must stay silent; the next 212
        // complete the sum and call it once with the combined result.
        DiskLibIOCompletion comp = {512, 0, Routine::Done, &r, FALSE, FALSE, FALSE};
        DiskLibIOCompletionReport(&comp, 300, c.first);
        EXPECT_EQ(r.calls, 0);
        DiskLibIOCompletionReport(&comp, 212, c.second);
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.result, c.expected);
    }
}

TEST(DiskLibCompletionTest, AllocatedRecordsAreFreedAfterTheirRoutine)
{
    Routine r;
    // On the heap, unlike the records above, because the TRUE below marks it as one the library
    // frees once the routine has run.
    DiskLibIOCompletion *comp = (DiskLibIOCompletion *)calloc(1, sizeof *comp);
    *comp = {1024, 0, Routine::Done, &r, TRUE, FALSE, FALSE};
    DiskLibAioCompletion *aio = DiskLibAioCompletionNew(comp, 1024);
    DiskLibAioCompletionDone(aio, nullptr, 1024, 0, 11);  // the sanitizer sees a leak or reuse
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.result, (DiskLibError)DISKLIB_RDONLY);
}

TEST(DiskLibCompletionTest, OpenFlagsMapToFileAccess)
{
    ASSERT_TRUE(DiskLib_Init());
    EXPECT_EQ(DiskLibOpenFlagsToFileAccess(0), 0x2);
    // Write access is the 0x2 bit, present unless the open is read-only.
    EXPECT_EQ(DiskLibOpenFlagsToFileAccess(DISKLIB_OPEN_READ_ONLY), 0);
    EXPECT_EQ(DiskLibOpenFlagsToFileAccess(DISKLIB_OPEN_NO_HOST_CACHE | DISKLIB_OPEN_LOCK),
              0x2 | 0x4 | 0x20);
    // With locking switched off the lock flag adds nothing, so a read-only open maps to 0 again.
    DiskLib_Tunables()->diskLocking = FALSE;
    EXPECT_EQ(DiskLibOpenFlagsToFileAccess(DISKLIB_OPEN_LOCK | DISKLIB_OPEN_READ_ONLY), 0);
    DiskLib_Exit();
}

TEST(DiskLibIOVTest, IsValidChecksEntriesAgainstTheCounts)
{
    static uint8 buf[1024];
    // Counts must agree with the entries: 700 bytes need 2 sectors, as 512 is too few. A first
    // entry with the marker as base and length 0 has no buffer yet, so its 4096 bytes and 8
    // sectors are not compared with the entries, though the other bases are still checked.
    struct Case {
        const char *name;
        std::vector<struct iovec> entries;
        uint64 numBytes, numSectors;
        bool valid;
    } cases[] = {
        {"two entries of one sector", {{buf, 512}, {buf + 512, 512}}, 1024, 2, true},
        {"a partial last sector rounds up", {{buf, 700}}, 700, 2, true},
        {"no entries", {}, 0, 0, false},
        {"a null base", {{buf, 512}, {nullptr, 0}}, 512, 1, false},
        {"bytes disagree with the entries", {{buf, 512}}, 1024, 2, false},
        {"sectors disagree with the bytes", {{buf, 1024}}, 1024, 1, false},
        {"a buffer still to come skips the counts", {{LAZY_ALLOC_MAGIC, 0}}, 4096, 8, true},
        {"a null base fails a vector still to come", {{LAZY_ALLOC_MAGIC, 0}, {nullptr, 1}}, 4096, 8,
         false},
        {"the marker needs length 0", {{LAZY_ALLOC_MAGIC, 512}}, 4096, 8, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        VMIOVec v = {};
        v.numEntries = (uint32)c.entries.size();
        v.entries = c.entries.data();
        v.numBytes = c.numBytes;
        v.numSectors = c.numSectors;
        EXPECT_EQ(DiskLibIOVIsValid(&v) != FALSE, c.valid);
        // The line must be logged exactly when the vector is refused, so a valid one has to stay
        // silent.
        EXPECT_EQ(log.contains("DISKLIB-LIB   : iov not valid:\n"), !c.valid);
    }
    LogCapture log;
    EXPECT_FALSE(DiskLibIOVIsValid(nullptr));
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : iov not valid:\n"));
}

}  // namespace
