// The commands of the local host's file system as a host would receive them: issued below a
// host element no host service serves, read back and completed by hand.
#include <optional>
#include <string>
#include <vector>

#include "cuiHostFSDUDO.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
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

TEST_F(CuiHostFSCmdTest, RawPartitionsAreWrittenInOrderWithoutNames)
{
    std::vector<cui::PartitionInfo> partitions = {
        {"Partition 1", true, 2048, 1048576, "83"},
        {"Partition 2", false, 4096, 524288, "82"},
    };
    Outcome o;
    fs->CreateRawDisk("/vms/raw.vmdk", 1, 1, "/dev/sdb", 1, 7, partitions, nullptr, o.Done(),
                      o.Abort(), false);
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

}  // namespace
