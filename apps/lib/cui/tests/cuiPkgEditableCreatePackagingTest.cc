// The packaging run of a package creation against the host services: the test plays the
// packaging commands (the package generator does not exist on this host), records what they
// were given and answers them, including with hostile results, and checks what a failed run
// leaves in the package folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cuiPkgPackagingFixture.h"
#include "logCapture.h"

namespace {

using cui::PkgEditableCreate;

const uint32 kW = 1, kL32 = 2, kL64 = 4, kVMBit = 8, kHost = 32, kWI = 128, kLI = 256;

// Without the VM, policies and resources the folder is made and the installable package is
// built at once; the five component inputs follow the set, all "0" for none.
TEST_F(CuiPkgPackagingTest, WithoutVMTheRunGoesStraightToTheInstallablePackage)
{
    PlayCreatePackage();
    struct Row {
        uint32 components;
        const char *win, *lin, *winRt, *lin32, *lin64;
    };
    const Row rows[] = {
        {0, "0", "0", "0", "0", "0"},
        {kW | kWI, "1", "0", "1", "0", "0"},
        {kL32 | kL64 | kLI, "0", "1", "0", "1", "1"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.components);
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(row.components);
        const std::string out = OutputDir("out" + std::to_string(++n) + "/deep");
        pkg->SetOutputDir(out.c_str());
        statuses.clear();
        Outcome o = Run();
        ASSERT_EQ(1, o.dones) << o.error;
        struct stat st;
        EXPECT_EQ(0, stat(out.c_str(), &st));
        EXPECT_EQ(row.win, createPackage.inputs["packageWinInstaller/"]);
        EXPECT_EQ(row.lin, createPackage.inputs["packageLinInstaller/"]);
        EXPECT_EQ(row.winRt, createPackage.inputs["packageWinDrover/"]);
        EXPECT_EQ(row.lin32, createPackage.inputs["packageLin32Drover/"]);
        EXPECT_EQ(row.lin64, createPackage.inputs["packageLin64Drover/"]);
        EXPECT_EQ("Sales", createPackage.inputs["packageName/"]);
        EXPECT_EQ("t.rux", createPackage.inputs["configFileName/"]);
        // Media type 3 sends no media size.
        EXPECT_EQ("0", createPackage.inputs["mediaType/"]);
        EXPECT_EQ("-", createPackage.inputs["mediaSize"]);
        EXPECT_EQ(2, pkg->GetNumDisks());
        EXPECT_EQ(1234u, pkg->GetCompressedSize());
        // No server: 7 straight to 10.
        EXPECT_EQ((std::vector<int>{6, 7, 10}), statuses);
        EXPECT_FALSE(pkg->IsRunning());
    }
}

// The VM commands' inputs for the package type and media, and the outputs taken from them.
TEST_F(CuiPkgPackagingTest, VMPackagingInputsFollowTypeAndMedia)
{
    PlayCreatePackage();
    PlayPackageVM();
    struct Row {
        int32 type;
        int32 media;
        const char *mediaSize, *pocket, *pocketPassword, *hostPolicies;
    };
    const Row rows[] = {
        {0, 3, "0", "0", "-", "0"},
        {0, 1, "4700000000", "0", "-", "1"},
        {1, 3, "0", "1", "pocket-pw", "0"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type * 10 + row.media);
        pkg->SetPkgType(row.type);
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(kVMBit | (row.hostPolicies[0] == '1' ? kHost : 0));
        pkg->SetMediaType(row.media);
        pkg->SetPassword("pw");
        pkg->SetPocketPassword("pocket-pw");
        const std::string out = OutputDir("vm" + std::to_string(++n));
        pkg->SetOutputDir(out.c_str());
        statuses.clear();
        Outcome o = Run();
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(out + "/VM", packageVM.inputs["packageDirectory/"]);
        EXPECT_EQ(row.mediaSize, packageVM.inputs["mediaSize"]);
        EXPECT_EQ(row.pocket, packageVM.inputs["pocketKORU/"]);
        EXPECT_EQ(row.pocket, createPackage.inputs["pocketKORU/"]);
        EXPECT_EQ(row.pocketPassword, packageVM.inputs["pocketKORUPassword/"]);
        EXPECT_EQ(row.hostPolicies, packageVM.inputs["packageHostPolicies/"]);
        // The reserve the clone asked for goes on to the installable package.
        EXPECT_EQ("777", createPackage.inputs["reserveSpace/"]);
        EXPECT_EQ(777u, pkg->GetReserveSpace());
        // Without a server the package id is not taken from the clone.
        EXPECT_EQ("", std::string(pkg->GetPkgId().c_str()));
        EXPECT_EQ((std::vector<int>{3, 5, 6, 7, 10}), statuses);
        // The work area is gone after the run.
        EXPECT_FALSE(IsSetNode(vmRoot + "mvmt/policy/packagingWorkArea/pkgSettings/pkgCrypto"));
    }
}

// Hostile or missing results and a server template without a session end the run once,
// through the failure handling.
TEST_F(CuiPkgPackagingTest, BadResultsAndNoSessionEndTheRunWithOneError)
{
    PlayCreatePackage();
    PlayPackageVM();
    struct Row {
        const char *what;
        bool server;
        std::vector<std::pair<std::string, std::string>> vmOutputs;
        std::vector<std::pair<std::string, std::string>> pkgOutputs;
        const char *error;
    };
    const Row rows[] = {
        {"no package id",
         true,
         {{"protKeyExp", "k"}, {"reserveSpace", "1"}},
         {{"numDisks", "1"}, {"compressedSize", "1"}},
         "Internal error."},
        {"no reserve", false, {}, {{"numDisks", "1"}, {"compressedSize", "1"}}, "Internal error."},
        {"no disk count", false, {{"reserveSpace", "1"}}, {}, "Internal error."},
        {"huge disk count",
         false,
         {{"reserveSpace", "1"}},
         {{"numDisks", "99999999999"}, {"compressedSize", "1"}},
         "Internal error."},
        {"negative reserve",
         false,
         {{"reserveSpace", "-5"}},
         {{"numDisks", "1"}, {"compressedSize", "1"}},
         "Internal error."},
        {"negative size",
         false,
         {{"reserveSpace", "1"}},
         {{"numDisks", "1"}, {"compressedSize", "-1"}},
         "Internal error."},
        {"no session",
         true,
         {{"packageID", "p"}, {"protKeyExp", "k"}, {"reserveSpace", "1"}},
         {{"numDisks", "1"}, {"compressedSize", "1"}},
         "Not connected"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        koru->useServer = row.server;
        packageVM.outputs = row.vmOutputs;
        createPackage.outputs = row.pkgOutputs;
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(kVMBit);
        const std::string out = OutputDir("bad" + std::to_string(++n));
        pkg->SetOutputDir(out.c_str());
        Outcome o = Run();
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(0, o.dones);
        EXPECT_FALSE(o.cancelled);
        EXPECT_NE(std::string::npos, o.error.find(row.error)) << o.error;
        EXPECT_EQ(11u, pkg->GetStatus());
        ASSERT_EQ(1u, pkg->GetErrors().size());
        // The folder the run made is gone.
        struct stat st;
        EXPECT_NE(0, lstat(out.c_str(), &st));
        EXPECT_FALSE(pkg->IsRunning());
    }
}

// A failed run removes the folder it made, but in a folder that was there it removes only
// what it wrote, and follows no link.
TEST_F(CuiPkgPackagingTest, AFailedRunRemovesOnlyWhatItWrote)
{
    PlayCreatePackage();
    PlayPackageVM();
    const std::string outside = OutputDir("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    std::ofstream(outside + "/keep.txt") << "mine";
    // The clone writes its folder, a file and a link to outside, then the package fails.
    packageVM.dirInput = "packageDirectory/";
    packageVM.writes = {"disk.bin", "link>" + outside};
    createPackage.result = DUDO_E_FAIL;
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(kVMBit | kWI);

    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        const std::string out = OutputDir(existed ? "chosen" : "fresh");
        if (existed) {
            ASSERT_EQ(0, mkdir(out.c_str(), 0755));
            std::ofstream(out + "/planted.txt") << "user";
            ASSERT_EQ(0, symlink(outside.c_str(), (out + "/mylink").c_str()));
        }
        pkg->SetOutputDir(out.c_str());
        Outcome o = Run();
        ASSERT_EQ(1, o.aborts);
        EXPECT_NE(std::string::npos, o.error.find("played failure")) << o.error;
        // The clone did write into the folder before the failure.
        EXPECT_EQ(existed ? 4 : 2, packageVM.written);
        struct stat st;
        if (existed) {
            EXPECT_EQ(0, stat((out + "/planted.txt").c_str(), &st));
            EXPECT_EQ(0, lstat((out + "/mylink").c_str(), &st));
            EXPECT_NE(0, lstat((out + "/VM").c_str(), &st));
            EXPECT_EQ(0, stat(out.c_str(), &st));
        } else {
            EXPECT_NE(0, lstat(out.c_str(), &st));
        }
        EXPECT_EQ(0, stat((outside + "/keep.txt").c_str(), &st));
    }
}

// One run at a time: a second CreatePkg is refused and the first still ends once.
TEST_F(CuiPkgPackagingTest, ASecondRunWhileOneRunsIsRefused)
{
    PlayCreatePackage();
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->SetOutputDir(OutputDir("once").c_str());
    Outcome first, second;
    pkg->CreatePkg(AbortInto(first), DoneInto(first));
    pkg->CreatePkg(AbortInto(second), DoneInto(second));
    EXPECT_EQ(1, second.aborts);
    EXPECT_TRUE(RunUntil([&] { return first.Ended(); }));
    EXPECT_EQ(1, first.dones) << first.error;
    EXPECT_EQ(0, first.aborts);
    EXPECT_EQ(1, createPackage.calls);
}

// Cancel acts by status: nothing at 0; at 5 only the flag, which the next step finds; at 10
// the flag is cleared and the run goes on.
TEST_F(CuiPkgPackagingTest, CancelActsByStatus)
{
    PlayCreatePackage();
    PlayPackageVM();
    pkg->Cancel();
    EXPECT_EQ(0u, pkg->GetStatus());
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(kVMBit);
    struct Row {
        int at;
        bool ends;
    };
    int n = 0;
    for (const Row &row : {Row{5, true}, Row{10, false}}) {
        SCOPED_TRACE(row.at);
        pkg->SetOutputDir(OutputDir("cancel" + std::to_string(++n)).c_str());
        sigc::connection c = pkg->statusChanged.connect([&](unsigned s, const utf::string &) {
            if (int(s) == row.at) {
                pkg->Cancel();
            }
        });
        const int calls = createPackage.calls;
        Outcome o = Run();
        c.disconnect();
        if (row.ends) {
            EXPECT_EQ(1, o.aborts);
            EXPECT_TRUE(o.cancelled);
            EXPECT_EQ(calls, createPackage.calls);
            ASSERT_EQ(1u, pkg->GetErrors().size());
            EXPECT_STREQ("User cancelled package creation.", pkg->GetErrors().front().what());
        } else {
            EXPECT_EQ(1, o.dones) << o.error;
        }
    }
}

// The customisation fails once the pre-seal snapshot exists (the guest cannot be started
// here): the VM goes back to the snapshot and the package folder goes.
TEST_F(CuiPkgPackagingTest, AFailureAfterThePreSealSnapshotRestoresTheVM)
{
    PlayCreatePackage();
    PlayPackageVM();
    EnableCustomization();
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(kVMBit);
    const std::string out = OutputDir("sealed");
    pkg->SetOutputDir(out.c_str());
    ombrix::test::LogCapture log;
    Outcome o = Run();
    ASSERT_EQ(1, o.aborts);
    // The customiser's own failure: it starts only once the snapshot was taken.
    EXPECT_EQ("Failed to power on the virtual machine.", o.error);
    EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), 1));
    // The VM went back to the snapshot the run took (its first). This VM's tree cannot list
    // snapshots (it is not opened), so the deletion that follows is not seen here.
    EXPECT_TRUE(log.contains("SnapshotTree: Restoring snapshot 1"));
    EXPECT_EQ(0, packageVM.calls);
    struct stat st;
    EXPECT_NE(0, lstat(out.c_str(), &st));
    EXPECT_EQ(11u, pkg->GetStatus());
    // The work area made for the customiser is gone.
    EXPECT_FALSE(IsSetNode(vmRoot + "mvmt/policy/packagingWorkArea/pkgSettings/pkgCrypto"));
}

// Policy files are packaged here, by the policy engine: into the "VM" folder of a package,
// into the folder itself for a preview, which then ends without an installable package.
TEST_F(CuiPkgPackagingTest, PolicyFilesGoToTheVMFolderOrThePreviewFolder)
{
    PlayCreatePackage();
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kPolicies);
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview);
        pkg->SetPreview(preview);
        const std::string out = OutputDir(preview ? "preview" : "policies");
        pkg->SetOutputDir(out.c_str());
        statuses.clear();
        const int calls = createPackage.calls;
        Outcome o = Run();
        ASSERT_EQ(1, o.dones) << o.error;
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(out)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path().parent_path().string());
            }
        }
        ASSERT_FALSE(files.empty());
        for (const std::string &folder : files) {
            EXPECT_EQ(preview ? out : out + "/VM", folder);
        }
        EXPECT_EQ(calls + (preview ? 0 : 1), createPackage.calls);
        EXPECT_EQ(preview ? std::vector<int>{} : (std::vector<int>{6, 7, 10}), statuses);
    }
}

}  // namespace
