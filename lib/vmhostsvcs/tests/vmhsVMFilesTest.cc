#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logCapture.h"
#include "msg.h"
#include "utilMisc.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::RunCommand;

int Sh(const std::string &command)
{
    std::string out;
    return RunCommand(command, &out);
}

std::string Canonical(const std::string &path)
{
    char *c = Util_GetCanonicalPath(path.c_str());
    std::string s = c != NULL ? c : path;
    free(c);
    return s;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class VMHSVMFilesTest : public VMHSTest {
protected:
    void SetUp() override
    {
        if (Sh("command -v qemu-img >/dev/null") != 0) {
            GTEST_SKIP() << "qemu-img is not installed";
        }
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    }
    std::string Disk(const std::string &path, const std::string &subformat = "monolithicSparse",
                     const std::string &parent = "")
    {
        std::string backing = parent.empty() ? "" : " -b '" + parent + "' -F vmdk";
        EXPECT_EQ(0, Sh("mkdir -p \"$(dirname '" + path + "')\" && qemu-img create -q -f vmdk -o "
                        "subformat=" + subformat + backing + " '" + path + "' 4M"))
            << path;
        return path;
    }
    // The list as name -> flags (names canonical).
    std::map<std::string, uint32> Listed(const std::string &cfg)
    {
        VMHSFileList list;
        EXPECT_EQ(DUDO_S_OK, VMHS_EnumVmFilesForCfgFile(cfg.c_str(), &list));
        std::map<std::string, uint32> names;
        for (int i = 0; i < list.count; i++) {
            names[list.items[i].name] |= list.items[i].flags;
        }
        VMHSFileListClear(&list);
        return names;
    }
    std::string DeleteVM(const std::string &cfg)
    {
        std::string cmd = Command(hostRoot + "util/vm/", "deleteVM", {{"cfgPath", cfg}});
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
        return cmd;
    }
    std::string Code(const std::string &cmd)
    {
        return Get(cmd + "status") == "done" ? "0" : Get(cmd + "status/error/errCode");
    }
};

TEST_F(VMHSVMFilesTest, TheFilesOfAVMWithTheirKinds)
{
    std::string dir = home.dir().path() + "/vms/v";
    std::string base = Disk(dir + "/base.vmdk");
    Disk(dir + "/child.vmdk", "twoGbMaxExtentSparse", base);
    std::string cfg = home.dir().write("vms/v/v.rux",
                                       "config.version = \"7\"\n"
                                       "ide0:0.present = \"TRUE\"\n"
                                       "ide0:0.fileName = \"child.vmdk\"\n"
                                       "ide0:1.present = \"TRUE\"\n"
                                       "ide0:1.fileName = \"" + base + "\"\n"
                                       "ide1:0.present = \"TRUE\"\n"
                                       "ide1:0.deviceType = \"cdrom-image\"\n"
                                       "ide1:0.fileName = \"x.iso\"\n"
                                       "ide1:1.present = \"TRUE\"\n"
                                       "ide1:1.deviceType = \"cdrom-raw\"\n"
                                       "ide1:1.fileName = \"auto detect\"\n"
                                       "floppy0.present = \"TRUE\"\n"
                                       "floppy0.fileType = \"file\"\n"
                                       "floppy0.fileName = \"" + dir + "/f.flp\"\n"
                                       "nvram = \"v.nvram\"\n");
    const char *const present[] = {"x.iso", "f.flp", "v.nvram", "core", "core.1",
                                   "ombrix-core.gz", "ombrix-core7.gz", "corefile",
                                   "ombrix.log", "ombrix-0.log", "ombrix-1.log", "ombrix-x.log",
                                   "stats32", "stats64-3", "stats/stats32-1", "stats32-x"};
    for (const char *name : present) {
        home.dir().write(std::string("vms/v/") + name, "x");
    }
    std::map<std::string, uint32> listed = Listed(cfg);
    std::string d = Canonical(dir) + "/";
    const std::pair<const char *, int> expected[] = {
        {"v.rux", 0},      {"child.vmdk", 0x10}, {"child-s001.vmdk", 0x20},
        {"x.iso", 0x06},   {"f.flp", 0x46},      {"v.nvram", 0},
        {"core", 0},       {"core.1", 0},        {"ombrix-core.gz", 0},
        {"ombrix-core7.gz", 0}, {"ombrix.log", 0}, {"ombrix-0.log", 0},
        {"ombrix-1.log", 0}, {"stats32", 0},     {"stats64-3", 0},
        {"stats/stats32-1", 0},
        {"corefile", -1},  {"ombrix-x.log", -1}, {"stats32-x", -1},
    };
    for (const auto &[name, flags] : expected) {
        auto it = listed.find(d + name);
        if (flags < 0) {
            EXPECT_EQ(listed.end(), it) << name;
        } else {
            ASSERT_NE(listed.end(), it) << name;
            EXPECT_EQ((uint32)flags, it->second) << name;
        }
    }
    // Configured directly and the parent of another configured disk.
    EXPECT_EQ(0x41u, listed[d + "base.vmdk"] & 0x41u);
    EXPECT_EQ(0u, listed.count("auto detect"));
}

TEST_F(VMHSVMFilesTest, AParentReportedForAListedFileGetsBothMarks)
{
    std::string file = home.dir().write("d.vmdk", "x");
    std::string canonical = Canonical(file);
    const struct {
        bool parent;
        uint32 before, after;
    } cases[] = {{true, 0, 0x41}, {false, 0, 0}, {true, 0x10, 0x51}};
    for (const auto &c : cases) {
        VMHSFileList list;
        VMHSFileListAdd(canonical.c_str(), c.before, &list);
        CallbackForEachHostDiskFile(&list, file.c_str(), c.parent, 1, 0);
        ASSERT_EQ(1, list.count);
        EXPECT_EQ(c.after, list.items[0].flags);
        VMHSFileListClear(&list);
    }
    VMHSFileList list;
    CallbackForEachHostDiskFile(&list, (file + ".missing").c_str(), TRUE, 1, 0);
    EXPECT_EQ(0, list.count);
}

TEST_F(VMHSVMFilesTest, CoreFilePatterns)
{
    const struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"core", "core", true},          {"core", "corefile", false},
        {"core.*", "core.", true},       {"core.*", "core.123", true},
        {"ombrix-core?", "ombrix-core7", true}, {"ombrix-core?", "ombrix-core", false},
        {"ombrix-core?", "ombrix-core77", false}, {"ombrix-core?.gz", "ombrix-core1.gz", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.match, VMHSCoreFilePatternMatch(c.pattern, c.name) == TRUE)
            << c.pattern << " " << c.name;
    }
}

TEST_F(VMHSVMFilesTest, AMissingConfigurationReportsNothing)
{
    std::vector<std::string> seen;
    auto collect = [](void *data, const char *path, Bool, int32, int32) {
        static_cast<std::vector<std::string> *>(data)->push_back(path);
    };
    EXPECT_TRUE(VMHSEnumHostFilesForVm((home.dir().path() + "/none.rux").c_str(), NULL, NULL,
                                       collect, &seen));
    EXPECT_TRUE(seen.empty());
    VMHSFileList list;
    EXPECT_EQ(DUDO_E_FAIL, VMHS_EnumVmFilesForCfgFile((home.dir().path() + "/none.rux").c_str(),
                                                      &list));
}

TEST_F(VMHSVMFilesTest, ARedoLogStandsForItsDisk)
{
    std::string dir = home.dir().path() + "/r";
    std::string base = Disk(dir + "/base.vmdk");
    std::string redo = Disk(dir + "/redo.vmdk", "monolithicSparse", base);
    std::string other = Disk(dir + "/other.vmdk");
    std::string cfg = home.dir().write("r/r.rux", "IDE0:0.present = \"TRUE\"\n"
                                                  "IDE0:0.fileName = \"other.vmdk\"\n"
                                                  "IDE0:0.redo = \"redo.vmdk\"\n");
    std::vector<std::string> seen;
    auto collect = [](void *data, const char *path, Bool, int32, int32) {
        static_cast<std::vector<std::string> *>(data)->push_back(path);
    };
    EXPECT_TRUE(VMHSEnumHostFilesForVm(cfg.c_str(), NULL, NULL, collect, &seen));
    auto has = [&](const std::string &path) {
        for (const std::string &s : seen) {
            if (Canonical(s) == Canonical(path)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(redo));
    EXPECT_TRUE(has(base));
    EXPECT_FALSE(has(other));
}

TEST_F(VMHSVMFilesTest, OldFormatDeletionRemovesTheVMAndItsFolder)
{
    std::string dir = home.dir().path() + "/vms/old";
    std::string disk = Disk(dir + "/a.vmdk", "twoGbMaxExtentSparse");
    std::string cfg = home.dir().write("vms/old/old.rux", "config.version = \"7\"\n"
                                                          "ide0:0.present = \"TRUE\"\n"
                                                          "ide0:0.fileName = \"a.vmdk\"\n");
    for (const char *name : {"old.rux.bak", "ombrix.log", "ombrix-1.log", "core", "old.vmem"}) {
        home.dir().write(std::string("vms/old/") + name, "x");
    }
    LogCapture log;
    std::string cmd = DeleteVM(cfg);
    EXPECT_EQ("0", Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_FALSE(Exists(dir)) << ombrix::test::CommandOutput("ls -la '" + dir + "'");
    EXPECT_TRUE(log.contains("Deleted directory: '" + dir + "'"));
    // Disks go first and the configuration last.
    std::string text = log.text();
    size_t diskAt = text.find("Deleting disk file: " + disk);
    size_t cfgAt = text.find("VMHS: Deleting file: " + cfg + "\n");
    ASSERT_NE(std::string::npos, diskAt);
    ASSERT_NE(std::string::npos, cfgAt);
    EXPECT_LT(diskAt, cfgAt);
    EXPECT_LT(text.find("VMHS: Deleting file: " + dir + "/core"), cfgAt);
}

TEST_F(VMHSVMFilesTest, ADiskThatCannotBeDeletedStopsTheDeletion)
{
    std::string dir = home.dir().path() + "/vms/stuck";
    Disk(dir + "/a.vmdk", "twoGbMaxExtentSparse");
    std::string cfg = home.dir().write("vms/stuck/stuck.rux", "config.version = \"7\"\n"
                                                              "ide0:0.present = \"TRUE\"\n"
                                                              "ide0:0.fileName = \"a.vmdk\"\n");
    std::string log = home.dir().write("vms/stuck/ombrix.log", "x");
    // The disk library refuses to remove a disk marked as not deletable.
    ASSERT_EQ(0, Sh("echo 'ddb.deletable = \"false\"' >> '" + dir + "/a.vmdk'"));
    std::string cmd = DeleteVM(cfg);
    EXPECT_EQ("-1", Code(cmd));
    EXPECT_TRUE(Exists(cfg));
    EXPECT_TRUE(Exists(log));
}

TEST_F(VMHSVMFilesTest, FilesOutsideTheFolderAndLinksAreLeft)
{
    std::string sibling = home.dir().write("vms/sibling/keep.log", "keep");
    std::string target = home.dir().write("vms/sibling/target.nvram", "keep");
    std::string dir = home.dir().path() + "/vms/own";
    std::string outside = Disk(home.dir().path() + "/vms/sibling/shared.vmdk");
    std::string cfg = home.dir().write("vms/own/own.rux",
                                       "config.version = \"7\"\n"
                                       "ide0:0.present = \"TRUE\"\n"
                                       "ide0:0.fileName = \"" + outside + "\"\n"
                                       "log.fileName = \"../sibling/keep.log\"\n"
                                       "nvram = \"own.nvram\"\n");
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "/own.nvram").c_str()));
    LogCapture log;
    std::string cmd = DeleteVM(cfg);
    EXPECT_EQ("-1", Code(cmd));
    std::string message = Get(cmd + "status/error/errMsg");
    EXPECT_NE(std::string::npos, message.find(sibling)) << message;
    EXPECT_NE(std::string::npos, message.find(outside)) << message;
    EXPECT_TRUE(log.contains(sibling));
    EXPECT_TRUE(Exists(sibling));
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(target));
    EXPECT_FALSE(Exists(dir + "/own.nvram"));
    EXPECT_FALSE(Exists(cfg));
}

TEST_F(VMHSVMFilesTest, DeletionInputsAndStates)
{
    std::string missing = home.dir().path() + "/none/none.rux";
    std::string cmd = DeleteVM(missing);
    EXPECT_EQ("-44", Code(cmd));
    EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find(missing));

    cmd = Command(hostRoot + "util/vm/", "deleteVM", {});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("-6", Code(cmd));

    std::string kept = home.dir().write("vms/k/k.rux", "config.version = \"7\"\n");
    cmd = Command(hostRoot + "util/vm/", "deleteVM",
                  {{"cfgPath", kept}, {"exportedKeyCache", "not a key cache"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("-1", Code(cmd));
    EXPECT_TRUE(Exists(kept));

    std::string unreadable = home.dir().write("vms/u/u.rux", "config.version = \"7\"\n");
    chmod(unreadable.c_str(), 0);
    if (geteuid() != 0) {
        cmd = DeleteVM(unreadable);
        EXPECT_EQ("-44", Code(cmd));
        EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find("openFailed"));
    }
    chmod(unreadable.c_str(), 0644);

    // A VM that a command marked busy is not deleted.
    std::string busy = home.dir().write("vms/b/b.rux", "config.version = \"7\"\n");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHSGetVMRoot(state, busy.c_str(), root));
    ASSERT_EQ(DUDO_S_OK, VMHSSetBusy(ctx, root, (std::string(root) + "cmd/#1/op/x/").c_str(),
                                     TRUE));
    cmd = DeleteVM(busy);
    EXPECT_EQ("-60", Code(cmd));
    EXPECT_TRUE(Exists(busy));
}

TEST_F(VMHSVMFilesTest, ANewFormatVMIsDeletedByTheSnapshotLibrary)
{
    std::string dir = home.dir().path() + "/vms/new";
    Disk(dir + "/a.vmdk");
    std::string cfg = home.dir().write("vms/new/new.rux", "config.version = \"8\"\n"
                                                          "ide0:0.present = \"TRUE\"\n"
                                                          "ide0:0.fileName = \"a.vmdk\"\n");
    LogCapture log;
    std::string cmd = DeleteVM(cfg);
    EXPECT_EQ("0", Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_FALSE(Exists(cfg));
    EXPECT_FALSE(log.contains("VMHSCbUtilVMDeleteVM: Allocating DUDO"));
}

// A new-format VM whose descriptor names an extent in another folder: the disk and that
// extent stay, and the command fails with a message naming the disk, as for older VMs.
TEST_F(VMHSVMFilesTest, ANewFormatDiskWithAnExtentElsewhereIsLeftAndNamed)
{
    std::string other = home.dir().path() + "/vms/other";
    Disk(other + "/d.vmdk", "monolithicFlat");
    std::string text = ombrix::test::ReadFile(other + "/d.vmdk");
    size_t at = text.find("\"d-flat.vmdk\"");
    ASSERT_NE(std::string::npos, at) << text;
    text.replace(at, 13, "\"" + other + "/d-flat.vmdk\"");
    std::string disk = home.dir().write("vms/new/a.vmdk", text);
    std::string cfg = home.dir().write("vms/new/new.rux", "config.version = \"8\"\n"
                                                          "ide0:0.present = \"TRUE\"\n"
                                                          "ide0:0.fileName = \"a.vmdk\"\n");
    std::string cmd = DeleteVM(cfg);
    EXPECT_EQ("-1", Code(cmd));
    std::string message = Get(cmd + "status/error/errMsg");
    EXPECT_NE(std::string::npos, message.find(disk)) << message;
    EXPECT_TRUE(Exists(other + "/d-flat.vmdk"));
    EXPECT_TRUE(Exists(disk));
    EXPECT_FALSE(Exists(cfg));
    EXPECT_FALSE(Msg_Present());
}

}  // namespace
