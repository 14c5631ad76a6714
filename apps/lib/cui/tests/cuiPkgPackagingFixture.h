// The packaging run's fixture against the host services: a template whose managed-VM aspect
// the test controls, a package creation on it, and packaging commands the test plays (the
// package generator does not exist on this host), recording what they were given.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuiInstanceCustomization.h"
#include "cuiKoruServer.h"
#include "cuiManagedVMFixture.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgSettings.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiVMKoruDUDO.h"
#include "cuiVMShared.h"
#include "dudoLayoutReq.h"
#include "vmhsCmd.h"
#include "vmhsCmdInput.h"
#include "vmhsInt.h"

// Plays one command: keeps the inputs it was given (absent ones as "-") and answers with
// result and outputs. Files listed in writes are made below the folder input named dirInput,
// as a packaging command would.
struct PlayedCmd {
    std::vector<std::string> names;
    std::map<std::string, std::string> inputs;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::string dirInput;
    std::vector<std::string> writes;
    DudoRet result = DUDO_S_OK;
    int calls = 0;
    int written = 0;

    static void Handle(DudoCtxH ctx, const char *opPath, void *data)
    {
        auto *self = static_cast<PlayedCmd *>(data);
        self->calls++;
        std::string op = opPath;
        op += op.back() == '/' ? "" : "/";
        for (const std::string &name : self->names) {
            char value[DUDO_PATH_BUF_SIZE] = "";
            DudoRet ret = Dudo_Get(ctx, (op + "in/" + name).c_str(), value, sizeof value);
            self->inputs[name] = ret == DUDO_S_OK ? value : "-";
        }
        if (!self->dirInput.empty()) {
            char folder[DUDO_PATH_BUF_SIZE] = "";
            Dudo_Get(ctx, (op + "in/" + self->dirInput).c_str(), folder, sizeof folder);
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            for (const std::string &rel : self->writes) {
                const std::string path = std::string(folder) + "/" + rel;
                if (rel.back() == '/') {
                    mkdir(path.c_str(), 0755);
                } else if (rel.find('>') != std::string::npos) {
                    // "name>target": a symbolic link.
                    const size_t at = rel.find('>');
                    symlink(rel.substr(at + 1).c_str(),
                            (std::string(folder) + "/" + rel.substr(0, at)).c_str());
                } else {
                    std::ofstream(path) << "written";
                }
                struct stat st;
                self->written += lstat(path.substr(0, path.find('>')).c_str(), &st) == 0;
            }
        }
        Dudo_BeginTransaction(ctx);
        for (const auto &[name, value] : self->outputs) {
            Dudo_Set(ctx, (op + "out/" + name).c_str(), value.c_str());
        }
        Dudo_EndTransaction(ctx, TRUE);
        VMHSCmdAnswer(ctx, opPath, self->result, self->result < 0 ? "played failure" : NULL);
    }
};

class PackagingKoru : public cui::VMKoruDUDO {
public:
    PackagingKoru(cui::VM *vm, const utf::string &path) : VMKoruDUDO(vm, cui::NewCtx(), path) {}
    bool GetUseServer() override { return useServer; }
    cui::KORUServer *GetServer() override { return useServer ? server : nullptr; }
    bool useServer = false;
    cui::KORUServer *server = nullptr;  // the server a connected template holds
};

using PackagingVM = VMWithKoru<PackagingKoru>;

const char kCreatePackage[] = "util/package/cmd/##/op/createPackage";
const char kPackageVM[] = "cmd/##/op/packageResourcesAndMVM";

class CuiPkgPackagingTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        Entries entries = {{"deploymentPlatform", "windows"}};
        MakeTemplate(entries);
        koru = UseVMWithKoru<PackagingKoru>();
        pkg = std::make_unique<cui::PkgEditableCreate>(vm.get());
        pkg->SetName("Sales");
        pkg->statusChanged.connect(
            [this](unsigned s, const utf::string &) { statuses.push_back(int(s)); });
        createPackage.names = {"packageWinInstaller/", "packageLinInstaller/", "packageWinDrover/",
                               "packageLin32Drover/",  "packageLin64Drover/",  "packageName/",
                               "configFileName/",      "mediaType/",           "mediaSize",
                               "pocketKORU/",          "reserveSpace/"};
        createPackage.outputs = {{"numDisks", "2"}, {"compressedSize", "1234"}};
        packageVM.names = {"packageDirectory/", "pocketKORU/",         "mediaSize",
                           "password/",         "pocketKORUPassword/", "packageHostPolicies/"};
        packageVM.outputs = {
            {"packageID", "pkg-42"}, {"protKeyExp", "key-9"}, {"reserveSpace", "777"}};
        packageVM.dirInput = "packageDirectory/";
    }
    void TearDown() override
    {
        pkg.reset();
        CuiManagedVMTest::TearDown();
    }

    void Play(VMHSCmdCtx *cmds, const std::string &op, PlayedCmd &played)
    {
        ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(cmds, op.c_str()));
        ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandlerData(cmds, op.c_str(), &PlayedCmd::Handle,
                                                         FALSE, FALSE, &played));
    }
    void PlayCreatePackage() { Play(state->hostCmds, hostRoot + kCreatePackage, createPackage); }
    void PlayPackageVM() { Play(VMHSFindVM(state, vmRoot.c_str())->cmds, kPackageVM, packageVM); }

    // The run to its end.
    Outcome Run()
    {
        Outcome o;
        pkg->CreatePkg(AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }

    std::string OutputDir(const std::string &name) { return home.dir().file(name); }

    // The template's instance customisation switched on, as an editor stores it.
    void EnableCustomization()
    {
        cui::policy::PkgSettings *settings = koru->GetPkgSettings();
        cui::policy::InstanceCustomization *c = settings->GetInstanceCustomization();
        c->SetEnabled(true);
        ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*c));
        settings->Load();
        ASSERT_TRUE(pkg->HasInstanceCustomization());
    }

    std::vector<std::string> SnapshotNames()
    {
        std::vector<std::string> names;
        cui::SnapshotTree *tree = vm->GetSnapshotTree();
        for (cui::SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
            names.push_back((*it)->GetDisplayName().c_str());
        }
        return names;
    }

    PackagingKoru *koru = nullptr;
    std::unique_ptr<cui::PkgEditableCreate> pkg;
    PlayedCmd createPackage;
    PlayedCmd packageVM;
    std::vector<int> statuses;
};
