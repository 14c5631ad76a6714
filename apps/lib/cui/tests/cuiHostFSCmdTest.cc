// The commands of the local host's file system as a host would receive them: issued below a
// host element no host service serves, read back and completed by hand.
#include <optional>
#include <string>
#include <vector>

#include "cuiHostFSDUDO.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiProgressMgr.h"
#include "dudoError.h"
#include "../../../../lib/vmhostsvcs/vmhsCmd.h"

namespace {

const char kIdle[] = "/host2/#idle/";

class CuiHostFSCmdTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        fs = std::make_unique<cui::HostFSDUDO>(Local(), kIdle);
    }
    void TearDown() override
    {
        fs.reset();
        CuiHostModelTest::TearDown();
    }
    // The elements below an array path, in order, without the array's pattern.
    std::vector<std::string> Elements(const std::string &array)
    {
        std::vector<std::string> elements;
        utf::string path(array.c_str());
        for (utf::string e = root->GetFirstChild(path); !e.empty(); e = root->GetNextSibling(e)) {
            std::string element = e.c_str();
            element = (element[0] == '/' ? "" : "/") + element;
            element += element.back() == '/' ? "" : "/";
            if (element.compare(element.size() - 2, 2, "#/") != 0) {
                elements.push_back(element);
            }
        }
        return elements;
    }
    std::vector<std::string> Commands(const std::string &array) { return Elements(kIdle + array); }
    // The only command of the array, as its op's path.
    std::string OnlyCommand(const std::string &array)
    {
        std::vector<std::string> elements = Commands(array);
        EXPECT_EQ(1u, elements.size());
        if (elements.empty()) {
            return "";
        }
        return elements[0] + "op/" + Get(elements[0] + "op") + "/";
    }
    std::string Get(const std::string &path)
    {
        return std::string(utf::string(root[utf::string(path.c_str())]).c_str());
    }
    // Takes up the only command of the array as a host would, writes its outputs and ends it.
    std::string Complete(const std::string &array,
                         const std::vector<std::pair<std::string, std::string>> &outputs)
    {
        std::string op = OnlyCommand(array);
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (op.substr(0, op.find("op/")) + "status").c_str(), "inProgress"));
        for (const auto &[name, value] : outputs) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "out/" + name).c_str(), value.c_str()))
                << name;
        }
        EXPECT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, op.c_str()));
        return op;
    }
    bool IsSet(const std::string &path) { return root[utf::string(path.c_str())].IsSet(); }
    void SetUIVersion(int version)
    {
        SetHostNode("setup/product/uiVersion", std::to_string(version));
    }
    std::unique_ptr<cui::HostFSDUDO> fs;
};

struct Outcome {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string text;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            text = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
};

TEST_F(CuiHostFSCmdTest, DiskCreationInputs)
{
    struct Case {
        const char *what;
        bool raw;
        int ctlrType;
        int adapterType;
        int uiVersion;
        const char *hwVersion;  // null: not written
        const char *adapter;    // null: not written
    } cases[] = {
        {"IDE file disk at UI version 5", false, 0, 0, 5, nullptr, nullptr},
        {"SCSI file disk at UI version 6", false, 1, 2, 6, "7", "lsisas1068"},
        {"IDE raw disk at UI version 5", true, 0, 3, 5, nullptr, "buslogic"},
        {"SCSI raw disk at UI version 8", true, 1, 3, 8, "7", "pvscsi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUIVersion(c.uiVersion);
        ASSERT_TRUE(RunUntil(
            [&] { return Local()->GetHostInfo()->GetUIVersion() == unsigned(c.uiVersion); }));
        Outcome o;
        if (c.raw) {
            fs->CreateRawDisk("/vms/raw.vmdk", c.ctlrType, c.adapterType, "/dev/sdb", 0, 7, {},
                              nullptr, o.Done(), o.Abort(), false);
        } else {
            fs->CreateDisk("/vms/d.vmdk", nullptr, c.ctlrType, c.adapterType, 1 << 20, false, false,
                           7, true, nullptr, o.Done(), o.Abort(), false);
        }
        std::string op = OnlyCommand("util/disk/cmd/");
        EXPECT_EQ("createDisk", Get(op.substr(0, op.find("op/")) + "op"));
        std::string in = op + "in/";
        EXPECT_FALSE(IsSet(in + "vmPath"));
        EXPECT_EQ(c.hwVersion != nullptr, IsSet(in + "hwVersion"));
        if (c.hwVersion != nullptr) {
            EXPECT_EQ(c.hwVersion, Get(in + "hwVersion"));
        }
        EXPECT_EQ(c.adapter != nullptr, IsSet(in + "scsiAdapterType"));
        if (c.adapter != nullptr) {
            EXPECT_EQ(c.adapter, Get(in + "scsiAdapterType"));
        }
        EXPECT_EQ(c.ctlrType == 1 ? "scsi" : "ide", Get(in + "ctlrType"));
        EXPECT_EQ(c.raw ? "device" : "file", Get(in + "hostif"));
        root[utf::string(kIdle) + "util/disk/cmd/"].Unset();
    }
}

TEST_F(CuiHostFSCmdTest, ARawDiskWritesItsPartitionsInOrderAndShowsProgress)
{
    std::vector<cui::PartitionInfo> partitions = {
        {"Partition 1", true, 2048, 1048576, "83"},
        {"Partition 2", false, 4096, 524288, "82"},
    };
    std::vector<cui::progress::Progress::Ref> progresses;
    Local()->GetProgressMgr()->progressAdded.connect([&](auto p) { progresses.push_back(p); });
    Outcome o;
    fs->CreateRawDisk("/vms/raw.vmdk", 1, 1, "/dev/sdb", 1, 7, partitions, nullptr, o.Done(),
                      o.Abort(), true);
    ASSERT_EQ(1u, progresses.size());
    EXPECT_FALSE(progresses[0]->IsBlocking());
    EXPECT_EQ("Creating Disk...", std::string(progresses[0]->GetText().c_str()));
    std::string in = OnlyCommand("util/disk/cmd/") + "in/";
    EXPECT_EQ("/dev/sdb", Get(in + "hostif/device/hostdev"));
    EXPECT_EQ("partition", Get(in + "hostif/device/accessType"));
    std::vector<std::string> written;
    for (const std::string &p : Elements(in + "hostif/device/accessType/partition/")) {
        written.push_back(Get(p + "accessible") + " " + Get(p + "start") + " " + Get(p + "size") +
                          " " + Get(p + "type"));
    }
    EXPECT_EQ((std::vector<std::string>{"1 2048 1048576 83", "0 4096 524288 82"}), written);
}

// The error of a command reaches abort as the RPC layer reports it: -48 and -57 cancelled,
// any other code not; the text is the host's.
TEST_F(CuiHostFSCmdTest, CommandErrorsReachAbortCancelledOnlyForTheCancelCodes)
{
    struct Case {
        int code;
        bool cancelled;
    } cases[] = {{-48, true}, {-57, true}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Outcome o;
        fs->ConvertHwVersion("/vms/d.vmdk", 7, nullptr, o.Done(), o.Abort());
        std::string op = OnlyCommand("util/disk/cmd/");
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (op.substr(0, op.find("op/")) + "status").c_str(), "inProgress"));
        ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetError(ctx, op.c_str(), c.code, "%s", "host says no"));
        ASSERT_TRUE(RunUntil([&] { return o.aborts + o.dones > 0; }));
        EXPECT_EQ(0, o.dones);
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(c.cancelled, o.cancelled);
        EXPECT_EQ("host says no", o.text);
        root[utf::string(kIdle) + "util/disk/cmd/"].Unset();
    }
}

TEST_F(CuiHostFSCmdTest, PartitionsAreNumberedFromOneInArrayOrder)
{
    std::optional<std::vector<cui::PartitionInfo>> partitions;
    Outcome o;
    fs->GetDiskPartitions(
        "/dev/sdb", [&](const std::vector<cui::PartitionInfo> &p) { partitions = p; }, o.Abort());
    EXPECT_EQ("/dev/sdb", Get(OnlyCommand("util/disk/cmd/") + "in/hostdev"));
    Complete("util/disk/cmd/", {{"partition/#1/accessible", "1"},
                                {"partition/#1/start", "63"},
                                {"partition/#1/size", "1024"},
                                {"partition/#1/type", "Linux"},
                                {"partition/#2/accessible", "0"},
                                {"partition/#2/start", "2048"},
                                {"partition/#2/size", "512"},
                                {"partition/#2/type", ""}});
    ASSERT_TRUE(RunUntil([&] { return partitions || o.aborts > 0; })) << o.text;
    ASSERT_TRUE(partitions) << o.text;
    ASSERT_EQ(2u, partitions->size());
    const cui::PartitionInfo &first = (*partitions)[0], &second = (*partitions)[1];
    EXPECT_EQ("Partition 1", std::string(first.name.c_str()));
    EXPECT_TRUE(first.accessible);
    EXPECT_EQ(63, first.start);
    EXPECT_EQ(1024, first.size);
    EXPECT_EQ("Linux", std::string(first.type.c_str()));
    EXPECT_EQ("Partition 2", std::string(second.name.c_str()));
    EXPECT_FALSE(second.accessible);
    EXPECT_EQ(2048, second.start);
}

TEST_F(CuiHostFSCmdTest, CloneSpaceGivesNeededBeforeFree)
{
    std::optional<std::pair<int64, int64>> space;
    Outcome o;
    fs->GetDiskSpaceForClone("/vms/d.vmdk", nullptr, 3, o.Abort(), [&](int64 needed, int64 free) {
        space = {needed, free};
    });
    std::string in = OnlyCommand("util/disk/cmd/") + "in/";
    EXPECT_EQ("3", Get(in + "createType"));
    EXPECT_FALSE(IsSet(in + "vmPath"));
    Complete("util/disk/cmd/", {{"bytesNeeded", "1000"}, {"bytesFree", "5000000000"}});
    ASSERT_TRUE(RunUntil([&] { return space || o.aborts > 0; })) << o.text;
    ASSERT_TRUE(space) << o.text;
    EXPECT_EQ(1000, space->first);
    EXPECT_EQ(5000000000, space->second);
}

TEST_F(CuiHostFSCmdTest, AMasterConvertsToTheConfigurationTheHostNames)
{
    std::optional<std::string> configFile;
    Outcome o;
    fs->ConvertKoruMasterToVM("/vms/m/m.korum", o.Abort(),
                              [&](const utf::string &c) { configFile = c.c_str(); });
    EXPECT_EQ("/vms/m/m.korum", Get(OnlyCommand("util/KORU/cmd/") + "in/korumFile"));
    Complete("util/KORU/cmd/", {{"configFile", "/vms/m/m.rux"}});
    ASSERT_TRUE(RunUntil([&] { return configFile || o.aborts > 0; })) << o.text;
    EXPECT_EQ("/vms/m/m.rux", configFile.value_or(""));
}

TEST_F(CuiHostFSCmdTest, VMAccessAndDeletionInputs)
{
    Outcome o;
    fs->SetVMAccess("/vms/a/a.rux", true, o.Abort(), o.Done());
    std::string in = OnlyCommand("util/access/cmd/") + "in/";
    EXPECT_EQ("/vms/a/a.rux", Get(in + "cfgPath"));
    EXPECT_EQ("1", Get(in + "access/private"));

    fs->DeleteVMFiles("/vms/a/a.rux", "cache", o.Abort(), o.Done());
    in = OnlyCommand("util/vm/cmd/") + "in/";
    EXPECT_EQ("cache", Get(in + "exportedKeyCache"));
    EXPECT_EQ("0", Get(in + "flags"));
}

// The deletion is announced before the caller hears of it; a failed one announces nothing.
TEST_F(CuiHostFSCmdTest, DeletedFilesAreAnnouncedBeforeDone)
{
    std::vector<std::string> events;
    fs->vmDeleted.connect([&](const utf::string &path) { events.push_back(path.c_str()); });
    Outcome o;
    fs->DeleteVMFiles("/vms/a/a.rux", "", o.Abort(), [&] { events.push_back("done"); });
    Complete("util/vm/cmd/", {});
    ASSERT_TRUE(RunUntil([&] { return !events.empty() && events.back() == "done"; }));
    EXPECT_EQ((std::vector<std::string>{"/vms/a/a.rux", "done"}), events);
    EXPECT_EQ(0, o.aborts);

    events.clear();
    root[utf::string(kIdle) + "util/vm/cmd/"].Unset();
    fs->DeleteVMFiles("/vms/b/b.rux", "", o.Abort(), [&] { events.push_back("done"); });
    std::string op = OnlyCommand("util/vm/cmd/");
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (op.substr(0, op.find("op/")) + "status").c_str(), "inProgress"));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetError(ctx, op.c_str(), -1, "%s", "in use"));
    ASSERT_TRUE(RunUntil([&] { return o.aborts > 0; }));
    EXPECT_EQ(1, o.aborts);
    EXPECT_TRUE(events.empty());
}

// Only files and directories are listed, in the host's order; an entry of no known type is
// left out (the host's schema holds no third type, so it is an entry without one).
TEST_F(CuiHostFSCmdTest, AListingKeepsFilesAndDirectoriesInOrder)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> outputs;
        std::vector<std::string> listed;
    } cases[] = {
        {"empty", {}, {}},
        {"mixed",
         {{"item/#1/type", "file"},
          {"item/#1/path", "a.rux"},
          {"item/#2/path", "odd"},
          {"item/#3/type", "dir"},
          {"item/#3/path", "sub"}},
         {"1 a.rux", "2 sub"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::vector<std::string>> listed;
        Outcome o;
        fs->ListDir(
            "/vms", "*",
            [&](const std::vector<cui::DirEntry> &entries) {
                listed.emplace();
                for (const cui::DirEntry &e : entries) {
                    listed->push_back(std::to_string(e.kind) + " " + e.path.c_str());
                }
            },
            o.Abort());
        Complete("util/file/cmd/", c.outputs);
        ASSERT_TRUE(RunUntil([&] { return listed || o.aborts > 0; })) << o.text;
        EXPECT_EQ(c.listed, listed.value_or(std::vector<std::string>{"(aborted)"}));
        root[utf::string(kIdle) + "util/file/cmd/"].Unset();
    }
}

}  // namespace
