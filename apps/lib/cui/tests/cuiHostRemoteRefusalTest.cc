// What the UI model refuses on a remote host because the host's file system cannot do it: each
// caller of such an operation, driven on a host opened over a remote connection, answers with
// the refusal and never reaches the operation, which would end the process.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "cuiHostFS.h"
#include "cuiRemoteHostFixture.h"
#include "cuiTeam.h"
#include "cuiVMMgr.h"

namespace {

struct Answer {
    int aborted = 0;
    int done = 0;
    bool cancelled = false;
    std::string message;

    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &error) {
            aborted++;
            cancelled = c;
            message = error.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    bool Heard() const { return aborted + done > 0; }
    bool IsRefusal() const
    {
        return aborted == 1 && done == 0 && !cancelled &&
               message.find("not available") != std::string::npos &&
               message.find("remote host") != std::string::npos;
    }
};

// Opens no VM: the VMs asked about are not open.
struct NoVMs : cui::VMMgr {
    NoVMs() : VMMgr(nullptr) {}
    cui::VM *CreateVM(const cui::VMConstructParams &) override { return nullptr; }
};

class CuiHostRemoteRefusalTest : public CuiRemoteHostTest {
protected:
    // Drives a caller in a child process: the child exits 0 once the caller answered with the
    // refusal, 1 for any other answer; an operation the remote host does not offer ends it by
    // panic before.
    void ExpectRefused(const char *name, const std::function<void(Answer &)> &drive)
    {
        EXPECT_EXIT(
            {
                Answer answer;
                drive(answer);
                RunUntil([&] { return answer.Heard(); });
                if (!answer.IsRefusal()) {
                    fprintf(stderr, "%s: aborted %d, done %d, cancelled %d, \"%s\"\n", name,
                            answer.aborted, answer.done, answer.cancelled, answer.message.c_str());
                    std::_Exit(1);
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << name;
    }
};

TEST_F(CuiHostRemoteRefusalTest, EveryCallerOfAFileOperationRefusesOnARemoteHost)
{
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    cui::Host *host = opening.host;
    cui::HostFS *fs = host->GetHostFS();
    ASSERT_EQ("", host->GetDUDOPath());
    NoVMs vms;
    cui::SetVMMgr(&vms);
    // Paths in the server's syntax, which Stat would be asked about.
    cui::Team team(host, "C:\\team\\team.vmtm", nullptr);
    const utf::string cfg = "C:\\vm\\vm.rux";

    const struct {
        const char *caller;  // and the operation it would reach
        std::function<void(Answer &)> drive;
    } cases[] = {
        {"Host::CreateEasterEggVM (MakeDir, CreateFloppy)",
         [&](Answer &a) {
             host->CreateEasterEggVM("ombrixvm", a.Abort(),
                                     [&a](const utf::string &) { a.done++; });
         }},
        {"HostFS::ValidateExistence (Stat)",
         [&](Answer &a) {
             fs->ValidateExistence(
                 cfg, "", [&a](int) { a.done++; }, a.Abort());
         }},
        {"Team::ChangePowerState power on (Stat)",
         [&](Answer &a) { team.ChangePowerState(1, 0, a.Abort(), a.Done()); }},
        {"HostFS::DeleteVM asking first (DeleteVMFiles)",
         [&](Answer &a) { fs->DeleteVM(cfg, nullptr, false, a.Abort(), a.Done()); }},
        {"HostFS::DeleteVM without asking (DeleteVMFiles)",
         [&](Answer &a) { fs->DeleteVM(cfg, "cache", nullptr, true, a.Abort(), a.Done()); }},
        {"HostFS::DeleteVMAfterClose (DeleteVMFiles)",
         [&](Answer &a) { fs->DeleteVMAfterClose(cfg, "", a.Abort(), a.Done()); }},
        {"HostFS::DeleteKoruVM (DeleteKoruPackage)",
         [&](Answer &a) { fs->DeleteKoruVM(cfg, nullptr, true, a.Abort(), a.Done()); }},
        {"HostFS::DeleteKoruVMStep (DeleteKoruPackage)",
         [&](Answer &a) { fs->DeleteKoruVMStep(cfg, true, nullptr, a.Abort(), a.Done()); }},
    };
    for (const auto &c : cases) {
        ExpectRefused(c.caller, c.drive);
    }
    cui::SetVMMgr(nullptr);
}

// The remote file system itself keeps ending the process on what it does not offer: a caller
// that slips past the refusal is found at once.
TEST_F(CuiHostRemoteRefusalTest, TheRemoteFileSystemEndsTheProcessOnWhatItDoesNotOffer)
{
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    cui::HostFS *fs = opening.host->GetHostFS();
    const utf::string path = "[datastore1] vm/vm.vmdk";
    const cui::AbortSlot abort;
    const cui::DoneSlot done;
    const struct {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"GetConfigFileDisplayName", [&] { fs->GetConfigFileDisplayName(path); }},
        {"GetWritablePath", [&] { fs->GetWritablePath(path, abort, {}); }},
        {"MakeDir", [&] { fs->MakeDir(path, done, abort); }},
        {"Stat", [&] { fs->Stat(path, {}, abort); }},
        {"GetDiskSpaceForClone", [&] { fs->GetDiskSpaceForClone(path, nullptr, 0, abort, {}); }},
        {"CreateDisk",
         [&] {
             fs->CreateDisk(path, nullptr, 1, 1, 1 << 20, false, false, 7, false, nullptr, done,
                            abort, false);
         }},
        {"CreateRawDisk",
         [&] { fs->CreateRawDisk(path, 1, 1, "/dev/sdb", 0, 7, {}, nullptr, done, abort, false); }},
        {"CloneDisk", [&] { fs->CloneDisk(path, path, nullptr, nullptr, abort, done, false); }},
        {"RenameDisk", [&] { fs->RenameDisk(path, path, nullptr, abort, done); }},
        {"CreateFloppy", [&] { fs->CreateFloppy(path, abort, done, 0); }},
        {"UnlinkDisk", [&] { fs->UnlinkDisk(path, nullptr, abort, done); }},
        {"ConvertHwVersion", [&] { fs->ConvertHwVersion(path, 7, nullptr, done, abort); }},
        {"GetDiskPartitions", [&] { fs->GetDiskPartitions("/dev/sdb", {}, abort); }},
        {"ConvertKoruMasterToVM", [&] { fs->ConvertKoruMasterToVM(path, abort, {}); }},
        {"SetVMAccess", [&] { fs->SetVMAccess(path, true, abort, done); }},
        {"DeleteVMFiles", [&] { fs->DeleteVMFiles(path, "", abort, done); }},
        {"DeleteKoruPackage", [&] { fs->DeleteKoruPackage(path, abort, done); }},
    };
    for (const auto &c : cases) {
        EXPECT_DEATH(c.call(), "NOT_IMPLEMENTED .*cuiHostFSQOR") << c.name;
    }
}

}  // namespace
