#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary.h"
#include "diskLib.h"
#include "file.h"
#include "testSupport.h"
#include "undopoint.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

struct UndoDir {
    TempDir dir;
    UndoDir()
    {
        Undopoint_Init(TRUE);
        DiskLib_Init();
    }
    ~UndoDir() { DiskLib_Exit(); }
    std::string path(const std::string &rel) const { return dir.file(rel); }
    std::string config(const std::string &lines, const std::string &name = "vm.rux") const
    {
        return dir.write(name, lines);
    }
    std::string disk(const std::string &name, const std::string &parent = "") const
    {
        std::string cmd = "cd '" + dir.path() + "' && qemu-img create -q -f vmdk ";
        if (!parent.empty()) {
            cmd += "-b '" + parent + "' -F vmdk ";
        }
        RunTool(cmd + "'" + name + "' 1M");
        return path(name);
    }
};

struct InfoPtr {
    UndopointInfo *info;
    explicit InfoPtr(const std::string &cfg) : info(Undopoint_InitInfo(cfg.c_str(), NULL)) {}
    ~InfoPtr() { Undopoint_FreeInfo(info); }
};

std::string Disks(const std::string &version, const std::vector<std::string> &modes)
{
    std::string out = "config.version = \"" + version + "\"\nscsi0.present = \"TRUE\"\n";
    for (size_t i = 0; i < modes.size(); i++) {
        std::string dev = "scsi0:" + std::to_string(i);
        out += dev + ".present = \"TRUE\"\n" + dev + ".fileName = \"d" + std::to_string(i) +
               ".vmdk\"\n" + dev + ".mode = \"" + modes[i] + "\"\n";
    }
    return out;
}

TEST(Undopoint, OpeningReadsFlagsModesAndNames)
{
    UndoDir d;
    struct Case {
        std::string version;
        std::vector<std::string> modes;
        int flags;
        int legacyMode;
    } cases[] = {
        {"6", {"nonpersistent", "nonpersistent"}, 6, 1},
        {"7", {"nonpersistent", "nonpersistent"}, 0, 5},
        {"6", {"append"}, 0, 2},
        {"6", {"persistent", "nonpersistent"}, 0, 4},
        {"6", {"persistent", "independent-persistent"}, 0, 6},
        {"6", {}, 6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version + " " + std::to_string(c.modes.size()));
        InfoPtr p(d.config(Disks(c.version, c.modes)));
        ASSERT_NE(nullptr, p.info);
        EXPECT_EQ(c.flags, p.info->flags);
        EXPECT_EQ(c.legacyMode, Undopoint_GetLegacyMode(p.info));
    }
    InfoPtr bad(d.config(Disks("8", {"sometimes"})));
    EXPECT_EQ(nullptr, bad.info);
}

TEST(Undopoint, FileNamesFollowTheConfiguration)
{
    UndoDir d;
    struct Case {
        const char *name;
        const char *extra;
        const char *checkpoint;
        const char *suspend;
    } cases[] = {
        {"vm.cfg", "", "vm.vmsn", "vm.vmss"},
        {"vm.conf", "", "vm.conf.vmsn", "vm.conf.vmss"},
        {"vm.rux", "checkpoint.cptConfigName = \"VMSN\"\n", "vm.vmsn", "vm.vmss"},
        {"vm.rux", "checkpoint.cptConfigName = \"\"\n", "vm.vmsn", "vm.vmss"},
        {"vm.rux", "checkpoint.cptConfigName = \"other\"\n", "vm.vmsn", "other.vmss"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InfoPtr p(d.config(std::string("config.version = \"8\"\n") + c.extra, c.name));
        ASSERT_NE(nullptr, p.info);
        char *cpt = UndopointStateFilePath(p.info, ".vmsn");
        char *sus = UndopointSuspendFilePath(p.info);
        EXPECT_EQ(d.path(std::string("./") + c.checkpoint), cpt);
        EXPECT_EQ(d.path(std::string("./") + c.suspend), sus);
        free(cpt);
        free(sus);
    }
    for (auto [n, expected] : std::vector<std::pair<int, std::string>>{
             {0, "/d/vm.rux"}, {1, "/d/01_vm.rux"}, {12, "/d/12_vm.rux"}, {123, "/d/123_vm.rux"}}) {
        char *numbered = UndopointNumberedPath("/d/vm.rux", n);
        EXPECT_EQ(expected, numbered);
        free(numbered);
    }
}

TEST(Undopoint, TheListHoldsTheNumberedPointsAndTheCurrentOne)
{
    UndoDir d;
    std::string cfg = d.config("config.version = \"8\"\nundopoints.seqNum = \"3\"\n");
    d.config("x", "01_vm.rux");
    d.config("x", "03_vm.rux");
    InfoPtr p(cfg);
    int *numbers = NULL;
    int count = 0;
    ASSERT_TRUE(Undopoint_GetList(p.info, &numbers, &count));
    EXPECT_EQ((std::vector<int>{1, 3, 4}), std::vector<int>(numbers, numbers + count));
    free(numbers);
}

TEST(Undopoint, MigrationGivesLegacyDisksTodaysModes)
{
    UndoDir d;
    struct Case {
        std::vector<std::string> modes;
        Bool result;
        Bool needsUndoPoint;
        std::vector<std::string> after;
    } cases[] = {
        {{"persistent", "nonpersistent"},
         TRUE,
         FALSE,
         {"independent-persistent", "independent-nonpersistent"}},
        {{"undoable", "undoable"}, TRUE, TRUE, {"persistent", "persistent"}},
        {{"persistent", "independent-persistent"},
         FALSE,
         FALSE,
         {"persistent", "independent-persistent"}},
    };
    for (const Case &c : cases) {
        std::string cfg = d.config(Disks("6", c.modes));
        Bool migrated = FALSE;
        Bool needs = FALSE;
        EXPECT_EQ(c.result, Undopoint_MigrateLegacyModes(cfg.c_str(), &migrated, &needs));
        EXPECT_TRUE(migrated);
        EXPECT_EQ(c.needsUndoPoint, needs);
        Dictionary *dict = Dictionary_Create();
        EXPECT_TRUE(Dictionary_Load(dict, cfg.c_str(), 0));
        for (size_t i = 0; i < c.after.size(); i++) {
            char *mode = Dict_GetString(dict, NULL, "scsi0:%d.mode", (int)i);
            EXPECT_STREQ(c.after[i].c_str(), mode);
            free(mode);
        }
        Dictionary_Free(dict);
    }
    std::string modern = d.config(Disks("8", {"persistent"}));
    Bool migrated = FALSE;
    Bool needs = TRUE;
    EXPECT_FALSE(Undopoint_MigrateLegacyModes(modern.c_str(), &migrated, &needs));
    EXPECT_TRUE(migrated);
    EXPECT_FALSE(needs);
}

const char kVM[] =
    "config.version = \"8\"\nscsi0.present = \"TRUE\"\n"
    "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"d.vmdk\"\n";

bool Reads(const std::string &disk, int pattern)
{
    std::string out = RunTool("qemu-io -f vmdk -c 'read -P " + std::to_string(pattern) +
                              " 0 64k' '" + disk + "' 2>&1");
    return out.find("verification failed") == std::string::npos;
}

TEST(Undopoint, CommittingCombinesTheRedoLogAndDropsTheBackups)
{
    UndoDir d;
    std::string base = d.disk("d.vmdk");
    std::string cfg = d.config(kVM);
    d.config("firmware", "nvram");
    {
        InfoPtr p(cfg);
        ASSERT_TRUE(Undopoint_CreateOffline(p.info, FALSE, NULL, NULL));
    }
    EXPECT_TRUE(File_Exists((cfg + ".sav").c_str()));
    EXPECT_TRUE(File_Exists(d.path("nvram.sav").c_str()));
    EXPECT_NE(std::string::npos, ReadFile(cfg).find("scsi0:0.mode = \"undoable\""));
    std::string redo = d.disk("d.vmdk.REDO_a", "d.vmdk");
    RunTool("qemu-io -f vmdk -c 'write -P 7 0 64k' '" + redo + "' >/dev/null");

    InfoPtr p(cfg);
    ASSERT_NE(nullptr, p.info->disks[0].redoLog);
    UndopointStateQuery q = {};
    q.what = 0x3f;
    Undopoint_GetState(p.info, &q);
    EXPECT_TRUE(q.hasUndoData);
    EXPECT_TRUE(q.redoLogsComplete);
    EXPECT_NE('\0', q.backupTime[0]);
    EXPECT_FALSE(Undopoint_Delete(p.info, 2, NULL, NULL));
    EXPECT_TRUE(File_Exists(redo.c_str()));
    ASSERT_TRUE(Undopoint_Delete(p.info, 1, NULL, NULL));
    EXPECT_FALSE(File_Exists(redo.c_str()));
    EXPECT_TRUE(Reads(base, 7));
    EXPECT_FALSE(File_Exists((cfg + ".sav").c_str()));
    EXPECT_NE(std::string::npos, ReadFile(cfg).find("scsi0:0.mode = \"persistent\""));
}

TEST(Undopoint, RevertingRestoresTheBackupsAndDropsTheRedoLog)
{
    UndoDir d;
    std::string base = d.disk("d.vmdk");
    RunTool("qemu-io -f vmdk -c 'write -P 3 0 64k' '" + base + "' >/dev/null");
    std::string cfg = d.config(kVM);
    d.config("firmware", "nvram");
    {
        InfoPtr p(cfg);
        ASSERT_TRUE(Undopoint_CreateOffline(p.info, FALSE, NULL, NULL));
    }
    std::string saved = ReadFile(cfg);
    std::string redo = d.disk("d.vmdk.REDO_a", "d.vmdk");
    RunTool("qemu-io -f vmdk -c 'write -P 7 0 64k' '" + redo + "' >/dev/null");
    d.config("changed", "nvram");
    d.config(saved + "memsize = \"2048\"\n");

    InfoPtr p(cfg);
    EXPECT_FALSE(Undopoint_Revert(p.info, 0));
    EXPECT_FALSE(Undopoint_Revert(p.info, 5));
    EXPECT_TRUE(File_Exists(redo.c_str()));
    ASSERT_TRUE(Undopoint_Revert(p.info, 1));
    EXPECT_FALSE(File_Exists(redo.c_str()));
    EXPECT_EQ("firmware", ReadFile(d.path("nvram")));
    EXPECT_EQ(std::string::npos, ReadFile(cfg).find("memsize"));
    EXPECT_TRUE(Reads(base, 3));
}

}  // namespace
