// Deleting a VM from disk through the VM object: opened through the automation library on the
// test's host services, asked about, closed and removed by the host services' job. Each case
// runs in a child process of its own (the library keeps its first connection).
#include <sys/stat.h>
#include <unistd.h>

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiVMMgrOpenedFixture.h"

namespace {

using castrel_test::InChild;

bool Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

struct Failure {
    int heard = 0;
    bool cancelled = false;
    std::string text;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            heard++;
            cancelled = c;
            text = e.what();
        };
    }
};

class CuiVMDeleteFromDiskTest : public CuiVMMgrOpenedTest {
protected:
    void SetUp() override
    {
        CuiVMMgrOpenedTest::SetUp();
        dir = home.path() + "/vms/vm1";
        ombrix::test::RunTool("cd '" + dir +
                              "' && qemu-img create -q -f vmdk -o "
                              "subformat=twoGbMaxExtentSparse disk.vmdk 1M");
        cfgPath = home.dir().write("vms/vm1/vm1.rux",
                                   "config.version = \"8\"\n"
                                   "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"disk.vmdk\"\n");
    }
    // The VM opened once, its deletion asked for and the question answered with choice.
    cui::VM *DeleteAnswering(Failure &failure, int choice)
    {
        ConnectAutomation();
        Outcome opened;
        OpenAndWait(opened);
        opened.vm->DeleteFromDisk(failure.Abort());
        CHILD_CHECK(RunUntil([&] { return !dialogs.dialogs().empty() || failure.heard > 0; }));
        CHILD_CHECK(dialogs.dialogs().size() == 1);
        CHILD_CHECK(std::string(dialogs.dialog(0).text.c_str()).find("\"" + cfgPath + "\"") !=
                    std::string::npos);
        CHILD_CHECK(dialogs.Answer(0, choice));
        return opened.vm;
    }
    // A second VM opened and released: whatever the deletion still had queued has run.
    void Settle()
    {
        std::string first = cfgPath;
        cfgPath = home.dir().write("vms/vm2/vm2.rux", "config.version = \"8\"\n");
        Outcome other;
        OpenAndWait(other);
        bool released = false;
        mgr->ReleaseVM(
            other.vm, [&] { released = true; }, cui::AbortSlot());
        CHILD_CHECK(RunUntil([&] { return released && mgr->Entries() == 0; }));
        cfgPath = first;
    }

    std::string dir;
};

TEST_F(CuiVMDeleteFromDiskTest, YesClosesTheVMAndRemovesItsFiles)
{
    InChild([this] {
        Failure failure;
        DeleteAnswering(failure, 0);
        CHILD_CHECK(RunUntil([&] { return !Exists(cfgPath); }));
        CHILD_CHECK(RunUntil([&] { return !Exists(dir + "/disk.vmdk"); }));
        CHILD_CHECK(!Exists(dir + "/disk-s001.vmdk"));
        CHILD_CHECK(mgr->Entries() == 0 && mgr->built.empty());
        Settle();
        CHILD_CHECK(failure.heard == 0);
    });
}

TEST_F(CuiVMDeleteFromDiskTest, NoCancelsAndKeepsTheVMOpen)
{
    InChild([this] {
        Failure failure;
        cui::VM *vm = DeleteAnswering(failure, 1);
        CHILD_CHECK(failure.heard == 1 && failure.cancelled);
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == vm && mgr->built.size() == 1);
        CHILD_CHECK(Exists(cfgPath) && Exists(dir + "/disk.vmdk"));
    });
}

// The host services refuse to delete a template once the VM is closed: the caller hears once,
// the VM stays closed and every file stays.
TEST_F(CuiVMDeleteFromDiskTest, AJobFailingAfterTheCloseReportsOnceAndLeavesNoVM)
{
    InChild([this] {
        cfgPath = home.dir().write("vms/vm1/vm1.rux",
                                   "config.version = \"8\"\ntemplateVM = \"TRUE\"\n"
                                   "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"disk.vmdk\"\n");
        Failure failure;
        DeleteAnswering(failure, 0);
        CHILD_CHECK(RunUntil([&] { return failure.heard > 0; }));
        CHILD_CHECK(!failure.cancelled);
        CHILD_CHECK(failure.text.find("The virtual machine is a template") != std::string::npos);
        CHILD_CHECK(mgr->Entries() == 0 && mgr->built.empty());
        Settle();
        CHILD_CHECK(failure.heard == 1);
        CHILD_CHECK(Exists(cfgPath) && Exists(dir + "/disk.vmdk") &&
                    Exists(dir + "/disk-s001.vmdk"));
    });
}

}  // namespace
