// Writing a disk, killed just before each call that changes one of its files: what is left
// opens (read-only and for writing), the disk-image tool checks it clean and reads what our
// library reads, every sector holds its old or its new bytes, what a close acknowledged is
// all there, and the writes done again run to their end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "createHelper.h"
#include "diskOpsFixture.h"
#include "killPoint.h"
#include "syscallTrace.h"
#include "vmdkCheck.h"

namespace {

using diskops::kSectors;
using ombrix::test::KillAtEveryCall;
using ombrix::test::KillPoint_Reached;
using ombrix::test::KillPointRun;
using ombrix::test::VmdkCheckClean;

struct Span {
    uint64 sector, count;
    char pattern;
};
// A new grain, part of one, a run across grains, the last grain.
const Span kWrites[] = {{0, 128, 0x11}, {300, 20, 0x22}, {1000, 300, 0x33}, {4000, 96, 0x44}};

enum Step { kCreated = 1, kOpened = 2, kWritten = 3, kClosed = 100 };

std::string WithWrites(std::string bytes, size_t upTo = sizeof kWrites / sizeof kWrites[0])
{
    for (size_t i = 0; i < upTo; i++) {
        bytes.replace(kWrites[i].sector * 512, kWrites[i].count * 512, kWrites[i].count * 512,
                      kWrites[i].pattern);
    }
    return bytes;
}

// Opens, writes every span, closes; 0 on success, the step that failed otherwise.
int WriteAll(const std::string &disk)
{
    DiskHandle h = NULL;
    if (DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h) != DISKLIB_SUCCESS) {
        return kOpened;
    }
    KillPoint_Reached(kOpened);
    int step = kWritten;
    for (const Span &w : kWrites) {
        std::string data(w.count * 512, w.pattern);
        if (DiskLib_Write(h, w.sector, w.count, data.data(), NULL, NULL) != DISKLIB_SUCCESS) {
            DiskLib_Close(h);
            return step;
        }
        KillPoint_Reached(step++);
    }
    if (DiskLib_Close(h) != DISKLIB_SUCCESS) {
        return kClosed;
    }
    KillPoint_Reached(kClosed);
    return 0;
}

class DiskKillPointTest : public diskops::DiskOpsTest {
protected:
    std::string Model(const std::string &name) const { return Path("model/" + name); }
    std::string Live(const std::string &name) const { return work_.file("vm/" + name); }
    std::string LiveFolder() const { return work_.file("vm"); }
    ombrix::test::KillPointDir work_;

    // Our library's view through a read-only open, empty when it does not open.
    std::string ReadOnlyView(const std::string &disk)
    {
        DiskHandle h = NULL;
        if (DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY, NULL, &h) !=
            DISKLIB_SUCCESS) {
            return "";
        }
        std::string data = ReadAll(h);
        EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }

    // Every sector of got is before's or the written one.
    static bool OldOrNew(const std::string &got, const std::string &before)
    {
        std::string after = WithWrites(before);
        if (got.size() != after.size()) {
            return false;
        }
        for (size_t s = 0; s < got.size(); s += 512) {
            if (got.compare(s, 512, before, s, 512) != 0 &&
                got.compare(s, 512, after, s, 512) != 0) {
                return false;
            }
        }
        return true;
    }

    // What the kill left of a disk that existed (or whose create returned) before it.
    void JudgeDisk(const KillPointRun &run, const std::string &disk, const std::string &before)
    {
        SCOPED_TRACE("killed before call " + std::to_string(run.point) + ", after step " +
                     std::to_string(run.step));
        std::string ours = ReadOnlyView(disk);
        ASSERT_FALSE(ours.empty()) << "the disk does not open read-only";
        EXPECT_TRUE(OldOrNew(ours, before));
        if (run.step >= kClosed) {
            EXPECT_EQ(ours, WithWrites(before)) << "acknowledged writes are missing";
        }
        EXPECT_TRUE(VmdkCheckClean(disk));
        EXPECT_EQ(ToolRaw(disk), ours) << "the disk-image tool reads other bytes";
        ASSERT_EQ(WriteAll(disk), 0) << "the writes done again fail";
        EXPECT_EQ(OurView(disk), WithWrites(before));
        EXPECT_TRUE(VmdkCheckClean(disk));
    }
};

TEST_F(DiskKillPointTest, CreatingAndWritingASplitSparseDisk)
{
    mkdir(Path("model").c_str(), 0700);
    std::string disk = Live("vm.vmdk");
    int points = KillAtEveryCall(
        Path("model"), LiveFolder(),
        [&] {
            DiskLibCreateParam p =
                TestCreateParam(DISKLIB_CREATETYPE_2GBMAX_SPARSE, disk, kSectors);
            p.changeTracking = 0;
            if (DiskLib_Create(&p, NULL, NULL) != DISKLIB_SUCCESS) {
                return 1;
            }
            KillPoint_Reached(kCreated);
            return WriteAll(disk);
        },
        [&](const KillPointRun &run) {
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 0);
            }
            if (run.step >= kCreated) {
                JudgeDisk(run, disk, std::string(kSectors * 512, '\0'));
            }
        });
    EXPECT_GT(points, 10);
}

TEST_F(DiskKillPointTest, WritingAnExistingSplitSparseDisk)
{
    mkdir(Path("model").c_str(), 0700);
    diskops::RunTool("qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse " +
            diskops::Quote(Model("vm.vmdk")) + " 2M");
    Write(Model("vm.vmdk"), "-c 'write -P 0x55 0 64k' -c 'write -P 0x66 1M 64k'");
    std::string before = ToolRaw(Model("vm.vmdk"));
    std::string disk = Live("vm.vmdk");
    int points = KillAtEveryCall(
        Path("model"), LiveFolder(), [&] { return WriteAll(disk); },
        [&](const KillPointRun &run) {
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 0);
            }
            JudgeDisk(run, disk, before);
        });
    EXPECT_GT(points, 5);
}

}  // namespace

// What a close acknowledges is on stable storage: for every extent type the library writes,
// each extent written is synced after the last write and before the close returns; a sparse
// one also before its header calls it clean. The VHD images are made by the disk-image tool.
TEST_F(DiskKillPointTest, CloseSyncsEveryWrittenExtent)
{
    struct Case {
        const char *name;
        int32 type;         // made by DiskLib_Create, or 0: by the tool's command
        const char *disk;   // what is opened
        const char *extent; // the file synced
        const char *tool;
    };
    const Case cases[] = {
        {"2GbMaxSparse", DISKLIB_CREATETYPE_2GBMAX_SPARSE, "sync.vmdk", "sync-s001.vmdk", NULL},
        {"monolithicSparse", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, "sync.vmdk", "sync.vmdk", NULL},
        {"streamOptimized", DISKLIB_CREATETYPE_STREAM_OPTIMIZED, "sync.vmdk", "sync.vmdk", NULL},
        {"monolithicFlat", DISKLIB_CREATETYPE_MONOLITHIC_FLAT, "sync.vmdk", "sync-flat.vmdk", NULL},
        {"2GbMaxFlat", DISKLIB_CREATETYPE_2GBMAX_FLAT, "sync.vmdk", "sync-f001.vmdk", NULL},
        {"zeldra", DISKLIB_CREATETYPE_ZELDRA, "sync.vmdk", "sync-flat.vmdk", NULL},
        {"dynamic VHD", 0, "sync.vhd", "sync.vhd", "-f vpc -o subformat=dynamic"},
        {"fixed VHD", 0, "sync.vhd", "sync.vhd", "-f vpc -o subformat=fixed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string disk = Path(c.disk);
        if (c.tool != NULL) {
            ombrix::test::RunTool(std::string("qemu-img create -q ") + c.tool + " " + diskops::Quote(disk) +
                    " 2M");
        } else {
            DiskLibCreateParam p = TestCreateParam(c.type, disk, kSectors);
            p.changeTracking = 0;
            ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        }
        DiskHandle h = Open(disk);
        ASSERT_NE(h, nullptr);
        std::string data(64 * 512, 'x');
        ASSERT_EQ(DiskLib_Write(h, 256, 64, data.data(), NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        ombrix::test::SyscallRecorder rec;
        ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_GE(rec.Find("fsync", c.extent), 0);
        ASSERT_EQ(DiskLib_Unlink(disk.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    }
}

// A new disk's files are reached through their folder's entries: the folder is synced after
// the last of its files was made and synced, before the create returns. So for a child made on
// a parent that lies elsewhere.
TEST_F(DiskKillPointTest, CreateSyncsTheNewDisksFolder)
{
    const int32 types[] = {DISKLIB_CREATETYPE_2GBMAX_SPARSE, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE,
                           DISKLIB_CREATETYPE_STREAM_OPTIMIZED, DISKLIB_CREATETYPE_MONOLITHIC_FLAT,
                           DISKLIB_CREATETYPE_2GBMAX_FLAT};
    std::string folder = Path("newdisk");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("parent").c_str(), 0700), 0);
    std::string disk = folder + "/new.vmdk";
    std::string parentDisk = Path("parent/base.vmdk");
    DiskLibCreateParam base = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, parentDisk,
                                              kSectors);
    base.changeTracking = 0;
    ASSERT_EQ(DiskLib_Create(&base, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    // Whether the folder was synced after the last call on a file in it.
    auto syncedAfterItsFiles = [&](const std::function<DiskLibError()> &create) {
        int lastFile = -1;
        int folderSync = -1;
        ombrix::test::SyscallRecorder rec;
        EXPECT_EQ(create(), (DiskLibError)DISKLIB_SUCCESS);
        for (size_t i = 0; i < rec.events().size(); i++) {
            const std::string &e = rec.events()[i];
            if (e.find("/newdisk/") != std::string::npos) {
                lastFile = (int)i;
            } else if (e.size() > 8 && e.compare(e.size() - 8, 8, "/newdisk") == 0) {
                folderSync = (int)i;
            }
        }
        return lastFile >= 0 && folderSync > lastFile;
    };
    for (int32 type : types) {
        SCOPED_TRACE(type);
        DiskLibCreateParam p = TestCreateParam(type, disk, kSectors);
        p.changeTracking = 0;
        EXPECT_TRUE(syncedAfterItsFiles([&] { return DiskLib_Create(&p, NULL, NULL); }))
            << "the folder is not synced after its new files";
        ASSERT_EQ(DiskLib_Unlink(disk.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    }
    DiskHandle parent = Open(parentDisk);
    ASSERT_NE(parent, nullptr);
    DiskLibCreateParam child = {};
    ASSERT_EQ(DiskLib_GetCreateParam(parent, disk.c_str(), &child), (DiskLibError)DISKLIB_SUCCESS);
    child.changeTracking = 0;
    EXPECT_TRUE(syncedAfterItsFiles([&] { return DiskLib_CreateChild(parent, &child, NULL, NULL); }))
        << "the child's folder is not synced after its new files";
    free(child.fileName);
    DiskLib_Close(parent);
}

namespace {

// A create stopped at any call leaves nothing that its caller's DiskLib_RemoveUnfinishedCreate
// does not remove: the create done again succeeds and the folder holds only its disk.
TEST_F(DiskKillPointTest, WhatAStoppedCreateLeftIsRemovedForTheNextOne)
{
    struct Case {
        int32 type;
        size_t files;  // of the finished disk
    };
    const Case cases[] = {{DISKLIB_CREATETYPE_2GBMAX_SPARSE, 2},
                          {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1},
                          {DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 2}};
    mkdir(Path("model").c_str(), 0700);
    std::string disk = Live("vm.vmdk");
    auto create = [&](int32 type) {
        DiskLibCreateParam p = TestCreateParam(type, disk, kSectors);
        p.changeTracking = 0;
        return DiskLib_Create(&p, NULL, NULL);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        int points = KillAtEveryCall(
            Path("model"), LiveFolder(), [&] { return create(c.type) == DISKLIB_SUCCESS ? 0 : 1; },
            [&](const KillPointRun &run) {
                SCOPED_TRACE("killed before call " + std::to_string(run.point));
                if (run.killed) {
                    EXPECT_EQ(DiskLib_RemoveUnfinishedCreate(disk.c_str()),
                              (DiskLibError)DISKLIB_SUCCESS);
                    ASSERT_EQ(create(c.type), (DiskLibError)DISKLIB_SUCCESS);
                }
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(LiveFolder()),
                                        std::filesystem::directory_iterator()),
                          (long)c.files);
                EXPECT_TRUE(VmdkCheckClean(disk));
            });
        EXPECT_GT(points, 2);
    }
}

}  // namespace
