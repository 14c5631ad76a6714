// Old-format VMs: the listing of their disks and the deletion of their files, on a folder of
// real disks (made by qemu-img), log siblings, core dumps and files of a sibling folder that
// the configuration names and that must stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "castrelDudoVM.h"
#include "castrelLegacyVM.h"
#include "castrelTestEngine.h"
#include "castrelVMFileNames.h"
#include "diskLib.h"
#include "undopoint.h"

using namespace castrel_test;

namespace {

void DeclareLegacyTree(DudoDbH db)
{
    Declare(db, "/", "old", DUDO_TYPE_NONE);
    Declare(db, "/old/", "cfgPath", DUDO_TYPE_STR);
    Declare(db, "/old/", "rux", DUDO_TYPE_NONE);
    Declare(db, "/old/rux/", "cfgState", DUDO_TYPE_NONE);
    Declare(db, "/old/rux/cfgState/", "val", DUDO_TYPE_NONE);
    const std::string val = "/old/rux/cfgState/val/";
    for (const char *name : {"logFileName", "nvramFileName", "migrateHostlog"}) {
        Declare(db, val, name, DUDO_TYPE_STR);
    }
    Declare(db, val, "dev", DUDO_TYPE_NONE);
    Declare(db, val + "dev/", "#", DUDO_TYPE_NONE);
    const std::string dev = val + "dev/#/";
    Declare(db, dev, "present", DUDO_TYPE_BOOL);
    Declare(db, dev, "key", DUDO_TYPE_STR);
    Declare(db, dev, "class", DUDO_TYPE_STR);
    for (const char *bus : {"ideDev", "scsiDev"}) {
        std::string c = dev + "class/";
        Declare(db, c, bus, DUDO_TYPE_NONE);
        Declare(db, c + bus + "/", "subclass", DUDO_TYPE_STR);
        Declare(db, c + bus + "/subclass/", "disk", DUDO_TYPE_NONE);
        Declare(db, c + bus + "/subclass/disk/", "file", DUDO_TYPE_STR);
    }
}

std::string Shell(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != NULL && fgets(buffer, sizeof buffer, pipe) != NULL) {
        out += buffer;
    }
    CHILD_CHECK(pipe != NULL && pclose(pipe) == 0);
    return out;
}

void MakeDisk(const std::string &path)
{
    Shell("qemu-img create -q -f vmdk '" + path + "' 1M");
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A legacy VM in folder "vm" of a sandbox with a sibling folder "other", and its DUDO state at
// "/old" of the library's database.
struct LegacyFixture {
    LegacyFixture()
    {
        Undopoint_Init(TRUE);
        CHILD_CHECK(DiskLib_Init());
        DeclareLegacyTree(engine.app.db);
        CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &peer) >= 0);
        CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &vm.record->dudoContext) >= 0);
        vm.record->dudoPath = strdup("/old");
        folder = home.dir().file("vm");
        other = home.dir().file("other");
        cfg = home.dir().write("vm/old.rux",
                               "config.version = \"7\"\n"
                               "ide0:0.present = \"TRUE\"\n"
                               "ide0:0.fileName = \"disk1.vmdk\"\n"
                               "ide0:0.mode = \"undoable\"\n"
                               "ide0:0.redo = \"disk1-redo.vmdk\"\n"
                               "scsi0:1.present = \"TRUE\"\n"
                               "scsi0:1.fileName = \"disk2.vmdk\"\n");
        vm.vm->ruxFileName = strdup(cfg.c_str());
        Set("/old/cfgPath", cfg);
        AddDevice(0, true, "ideDev", "disk", "disk1.vmdk", "ide0:0");
        AddDevice(1, true, "ideDev", "cdrom", "", "ide1:0");
        AddDevice(2, false, "scsiDev", "disk", "absent.vmdk", "scsi0:0");
        AddDevice(3, true, "scsiDev", "disk", "disk2.vmdk", "scsi0:1");
        for (const char *disk : {"disk1.vmdk", "disk1-redo.vmdk", "disk2.vmdk", "absent.vmdk"}) {
            MakeDisk(folder + "/" + disk);
        }
        home.dir().write("vm/cd.iso", "");
        CHILD_CHECK(mkdir(other.c_str(), 0755) == 0);
    }
    void Set(const std::string &path, const std::string &value)
    {
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        CHILD_CHECK(Dudo_Set(peer, path.c_str(), value.c_str()) >= 0);
    }
    void AddDevice(int n, bool present, const char *bus, const char *subclass, const char *file,
                   const char *key)
    {
        std::string e = "/old/rux/cfgState/val/dev/#" + std::to_string(n) + "/";
        Set(e + "present", present ? "1" : "0");
        Set(e + "key", key);
        Set(e + "class", bus);
        Set(e + "class/" + bus + "/subclass", subclass);
        if (*file != '\0') {
            Set(e + "class/" + bus + "/subclass/disk/file", file);
        }
    }
    std::vector<std::string> Deleted() const
    {
        std::vector<std::string> paths;
        for (const std::string &line : LogLineCapture::lines()) {
            for (const char *prefix :
                 {"CastrelLegacyVM: Deleting file: ", "Deleting disk file: "}) {
                size_t at = line.find(prefix);
                if (at != std::string::npos) {
                    std::string path = line.substr(at + strlen(prefix));
                    path.erase(path.find_last_not_of('\n') + 1);
                    paths.push_back(path);
                }
            }
        }
        return paths;
    }
    ombrix::test::SandboxHome home;
    LogLineCapture log;
    InlineEngine engine;
    TestVM vm;
    DudoCtxH peer = NULL;
    std::string folder, other, cfg;
};

}  // namespace

// Two disks, one with a redo file: the redo file and the other disk, in device order; the
// cdrom and the absent disk are left out. Version 7 reaches it through the file-name listing.
TEST(CastrelLegacyVMTest, ListingNamesRedoFilesAndDisksInDeviceOrder)
{
    InChild([] {
        LegacyFixture f;
        char **names = NULL;
        int32 count = 0;
        CHILD_CHECK(QuibVM_GetFileNames(f.vm.handle, QUIB_VMFILES_DISKS, 7, &names, &count) ==
                    QUIB_OK);
        CHILD_CHECK(count == 2);
        CHILD_CHECK(names[0] == f.folder + "/disk1-redo.vmdk");
        CHILD_CHECK(names[1] == f.folder + "/disk2.vmdk");
        for (int32 i = 0; i < count; i++) {
            free(names[i]);
        }
        free(names);
        CHILD_CHECK(QuibVM_GetFileNames(f.vm.handle, QUIB_VMFILES_LOGS, 7, &names, &count) ==
                        QUIB_OK &&
                    count == 0 && names == NULL);
    });
}

// Disks first (redo file, suspend companion, disk), then the named files, the configuration
// last and the folder after it. Files the configuration names outside the folder stay, also
// through a link; a link inside the folder is removed, not its target.
TEST(CastrelLegacyVMTest, DeletionRemovesTheFolderAndKeepsOutsideFiles)
{
    InChild([] {
        LegacyFixture f;
        std::string nvramOutside = f.home.dir().write("other/old.nvram", "nv");
        std::string hostLog = f.home.dir().write("other/host.log", "log");
        std::string precious = f.home.dir().write("other/precious.txt", "keep");
        CHILD_CHECK(symlink(f.other.c_str(), (f.folder + "/linked").c_str()) == 0);
        CHILD_CHECK(symlink(precious.c_str(), (f.folder + "/ombrix-1.log").c_str()) == 0);
        std::string realDisk = f.other + "/real.vmdk";
        MakeDisk(realDisk);
        CHILD_CHECK(symlink(realDisk.c_str(), (f.folder + "/linked.vmdk").c_str()) == 0);
        f.AddDevice(4, true, "scsiDev", "disk", "linked.vmdk", "scsi0:2");
        f.Set("/old/rux/cfgState/val/logFileName", "");
        f.Set("/old/rux/cfgState/val/nvramFileName", "linked/old.nvram");
        f.Set("/old/rux/cfgState/val/migrateHostlog", hostLog);
        const char *names[] = {"disk1.vmss",   "old.rux.bak", "ombrix.log", "ombrix-0.log",
                               "ombrix-2.log", "old.vmem",    "old.ruxf",   "core.1234",
                               "old.png",      "old.vmsn",    "old.vmss",   "gmon.perf"};
        for (const char *name : names) {
            f.home.dir().write(std::string("vm/") + name, "x");
        }
        DudoCtxH ctx = f.vm.record->dudoContext;
        char before[DUDO_PATH_BUF_SIZE];
        char after[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_SetCurrentPath(ctx, "/old/rux") >= 0);
        CHILD_CHECK(Dudo_GetCurrentPath(ctx, before) >= 0);
        CHILD_CHECK(CastrelLegacyVMDeleteFiles(ctx, "/old", TRUE) == 0);
        CHILD_CHECK(Dudo_GetCurrentPath(ctx, after) >= 0);
        CHILD_CHECK(strcmp(before, after) == 0 && strstr(after, "/old/rux") == after);

        std::string d = f.folder + "/";
        std::vector<std::string> expected = {d + "disk1-redo.vmdk",
                                             d + "disk1.vmss",
                                             d + "disk1.vmdk",
                                             d + "disk2.vmdk",
                                             d + "old.rux.bak",
                                             d + "ombrix.log",
                                             d + "ombrix-0.log",
                                             d + "ombrix-1.log",
                                             d + "ombrix-2.log",
                                             d + "old.vmem",
                                             d + "old.ruxf",
                                             d + "core.1234",
                                             d + "./old.png",
                                             d + "./old.vmsn",
                                             d + "./old.vmss",
                                             d + "gmon.perf",
                                             f.cfg};
        std::vector<std::string> deleted = f.Deleted();
        // The snapshot files lie in the undo-point working folder, "." of the VM's folder.
        if (deleted != expected) {
            for (const std::string &p : deleted) {
                fprintf(stderr, "deleted %s\n", p.c_str());
            }
            _exit(1);
        }
        CHILD_CHECK(Exists(nvramOutside) && Exists(hostLog) && Exists(precious) &&
                    Exists(realDisk));
        CHILD_CHECK(LogHas("Not deleting linked disk: " + d + "linked.vmdk"));
        CHILD_CHECK(LogHas("Not deleting file outside the VM's folder: " + d + "linked/old.nvram"));
        CHILD_CHECK(LogHas("Not deleting file outside the VM's folder: " + hostLog));
        // What stays: the CD image, the absent disk and the link to the sibling folder.
        CHILD_CHECK(Exists(d + "cd.iso") && Exists(d + "absent.vmdk") && Exists(d + "linked"));
        CHILD_CHECK(LogHas("Failed to delete Virtual Machine directory '" + f.folder + "'"));
    });
}

TEST(CastrelLegacyVMTest, AnEmptiedFolderIsRemoved)
{
    InChild([] {
        LegacyFixture f;
        unlink((f.folder + "/cd.iso").c_str());
        unlink((f.folder + "/absent.vmdk").c_str());
        // A disk already gone counts as deleted.
        unlink((f.folder + "/disk2.vmdk").c_str());
        f.Set("/old/rux/cfgState/val/logFileName", "run.log");
        f.home.dir().write("vm/run.log", "");
        f.home.dir().write("vm/run-7.log", "");
        std::string kept = f.home.dir().write("other/keep.txt", "keep");
        CHILD_CHECK(CastrelLegacyVMDeleteFiles(f.vm.record->dudoContext, "/old", TRUE) == 0);
        CHILD_CHECK(!Exists(f.folder));
        CHILD_CHECK(LogHas("Deleted directory: '" + f.folder + "'"));
        CHILD_CHECK(Exists(kept));
    });
}

// A disk that cannot be deleted ends the deletion before any other file is touched.
TEST(CastrelLegacyVMTest, ADiskThatCannotBeDeletedStopsTheDeletion)
{
    InChild([] {
        LegacyFixture f;
        // Not a disk: the disk library refuses to unlink it.
        f.home.dir().write("vm/disk2.vmdk", "garbage that is no disk descriptor\n");
        f.home.dir().write("vm/old.vmem", "x");
        CHILD_CHECK(CastrelLegacyVMDeleteFiles(f.vm.record->dudoContext, "/old", TRUE) == -1);
        CHILD_CHECK(Exists(f.folder + "/old.vmem") && Exists(f.cfg));
        CHILD_CHECK(!Exists(f.folder + "/disk1.vmdk"));
        CHILD_CHECK(LogHas("CastrelLegacyVMDeleteDisk: Failed to remove disk: '" + f.folder +
                           "/disk2.vmdk'"));
    });
}

TEST(CastrelLegacyVMTest, CoreDumpNames)
{
    struct Case {
        const char *name;
        int matches;
    } cases[] = {{"core", 1},        {"core.1234", 1},        {"ombrix-core7.gz", 1},
                 {"ombrix-core", 1}, {"ombrix-core.gz", 1},   {"ombrix-core7", 1},
                 {"coreX", 0},       {"ombrix-core77.gz", 0}, {"core.", 1},
                 {"xcore", 0},       {"ombrix-cor", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.matches, CastrelLegacyVMCoreDumpMatches(c.name)) << c.name;
    }
}

TEST(CastrelLegacyVMTest, ExtensionReplacement)
{
    struct Case {
        const char *path;
        const char *expected;
    } cases[] = {{"/vms/a.rux", "/vms/a.vmem"},
                 {"/vms/noext", "/vms/noextvmem"},
                 {"/vms.d/noext", "/vms.d/noextvmem"},
                 {"/vms/a.b.rux", "/vms/a.b.vmem"}};
    for (const Case &c : cases) {
        char *got = CastrelLegacyVMReplaceExtension(c.path, "vmem");
        EXPECT_STREQ(c.expected, got);
        free(got);
    }
    std::string huge(1100, 'a');
    EXPECT_EQ(nullptr, CastrelLegacyVMReplaceExtension(huge.c_str(), "vmem"));
}

// One file: absent or a folder is no error; a file that cannot go gives -1 and the message.
TEST(CastrelLegacyVMTest, DeletingOneFileAndAList)
{
    ombrix::test::TempDir dir;
    char *message = NULL;
    EXPECT_EQ(0, CastrelLegacyVMDeleteFile(dir.file("missing").c_str(), &message));
    EXPECT_EQ(0, CastrelLegacyVMDeleteFile(dir.path().c_str(), &message));
    EXPECT_EQ(nullptr, message);
    std::string a = dir.write("a", "");
    std::string b = dir.write("b", "");
    CastrelLegacyVMFileList list = {NULL, 0};
    CastrelLegacyVMFileListAdd(&list, a.c_str(), CASTREL_LEGACY_FILE_SKIP);
    CastrelLegacyVMFileListAddWithKey(&list, b.c_str(), 0, "logFileName");
    EXPECT_EQ(0, CastrelLegacyVMDeleteFileList(&list, &message));
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(b));
    char **paths = NULL;
    int32 count = 0;
    EXPECT_EQ(0, CastrelLegacyVMFileListTakePaths(&list, 0, &paths, &count));
    ASSERT_EQ(2, count);
    EXPECT_EQ(a, paths[0]);
    EXPECT_EQ(0, list.count);
    for (int32 i = 0; i < count; i++) {
        free(paths[i]);
    }
    free(paths);
    EXPECT_EQ(-6, CastrelLegacyVMDeleteDisk(NULL));
}
