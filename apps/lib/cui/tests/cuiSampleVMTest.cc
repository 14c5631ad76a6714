// The hidden sample VM made through the host services of the test's sandboxed home: the
// folder names it takes in the default VM folder, what the folder holds, and the failures
// that reach the abort slot.
#include <signal.h>
#include <sys/stat.h>

#include <limits.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiHostSettings.h"
#include "cuiPrefs.h"
#include "cuiSampleVM.h"

namespace {

namespace fs = std::filesystem;

class CuiSampleVMTest : public CuiHostModelTest {
protected:
    struct Result {
        int done = 0;
        int aborted = 0;
        std::string cfgPath;
        std::string error;
    };

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
        // The stored default starts with "~": the sandbox home.
        folder = home.path() + "/Virtual Machines.localized";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiHostModelTest::TearDown();
    }

    Result Create(const std::string &extension)
    {
        Result r;
        Local()->CreateEasterEggVM(
            extension.c_str(),
            [&r](bool, const cui::Error &e) {
                r.aborted++;
                r.error = e.what();
            },
            [&r](const utf::string &path) {
                r.done++;
                r.cfgPath = path.c_str();
            });
        EXPECT_TRUE(RunUntil([&] { return r.done + r.aborted > 0; }));
        return r;
    }
    // The names of the folder's entries starting with the base name.
    std::vector<std::string> SampleFolders() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (name.rfind("Vudedud Azir", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<cui::Prefs> prefs;
    std::string folder;
};

TEST_F(CuiSampleVMTest, TheDefaultFolderIsBelowTheSandbox)
{
    ASSERT_EQ("~/Virtual Machines.localized", Local()->GetHostSettings()->GetDefaultVMPath());
    Result r = Create("ombrixvm");
    ASSERT_EQ(1, r.done) << r.error;
    EXPECT_EQ(folder + "/Vudedud Azir.ombrixvm/paschal.rux", r.cfgPath);
}

TEST_F(CuiSampleVMTest, FoldersTakeTheBareNameThenTwoThreeAndNeverOne)
{
    struct Case {
        const char *extension;
        std::vector<std::string> folders;
    } cases[] = {
        {"ombrixvm",
         {"Vudedud Azir 2.ombrixvm", "Vudedud Azir 3.ombrixvm", "Vudedud Azir.ombrixvm"}},
        {"", {"Vudedud Azir", "Vudedud Azir 2", "Vudedud Azir 3"}},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < 3; i++) {
            Result r = Create(c.extension);
            ASSERT_EQ(1, r.done) << c.extension << ": " << r.error;
            EXPECT_EQ(0, r.aborted);
            paths.push_back(r.cfgPath);
        }
        EXPECT_EQ(c.folders, SampleFolders()) << c.extension;
        const std::string first = std::string("Vudedud Azir") +
                                  (*c.extension != '\0' ? std::string(".") + c.extension : "");
        EXPECT_EQ(folder + "/" + first + "/paschal.rux", paths[0]);
    }
}

TEST_F(CuiSampleVMTest, TheFolderHoldsAnEmptyFloppyAndAConfigurationNamedWithoutANumber)
{
    // A plain file of the wanted name counts as taken too.
    home.dir().write(fs::relative(folder, home.path()).string() + "/Vudedud Azir.ombrixvm", "x");
    Result r = Create("ombrixvm");
    ASSERT_EQ(1, r.done) << r.error;
    const std::string vmFolder = folder + "/Vudedud Azir 2.ombrixvm";
    EXPECT_EQ(vmFolder + "/paschal.rux", r.cfgPath);

    struct stat st;
    ASSERT_EQ(0, stat((vmFolder + "/paschal.lepus").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, st.st_size);

    for (const char *line :
         {"displayName = \"Vudedud Azir\"", "guestOS = \"other\"", "floppy0.fileType = \"file\"",
          "floppy0.fileName = \"paschal.lepus\""}) {
        EXPECT_TRUE(FileHasLine(r.cfgPath, line)) << line;
    }
    // Present and connected at power-on are the format's defaults: written only when off.
    for (const char *line : {"floppy0.present = \"FALSE\"", "floppy0.startConnected = \"FALSE\""}) {
        EXPECT_FALSE(FileHasLine(r.cfgPath, line)) << line;
    }
}

// The paths the steps make grow with the default folder's length: a folder whose own path
// fits but whose VM folder (22 more characters) or image (36 more) exceeds the system's
// limit fails at that step.
TEST_F(CuiSampleVMTest, FailuresReachAbortAndLeaveWhatWasMade)
{
    struct Case {
        const char *name;
        size_t folderLength;  // 0: a default folder that does not exist
        bool vmFolderLeft;
    } cases[] = {
        {"default folder missing", 0, false},
        {"VM folder cannot be made", PATH_MAX - 10, false},
        {"image cannot be made", PATH_MAX - 30, true},
    };
    for (const Case &c : cases) {
        std::string dir = home.path() + "/missing";
        if (c.folderLength != 0) {
            dir = home.path() + "/long";
            while (dir.size() < c.folderLength) {
                dir +=
                    "/" + std::string(std::min<size_t>(200, c.folderLength - dir.size() - 1), 'd');
            }
            fs::create_directories(dir);
        }
        ASSERT_TRUE(c.folderLength == 0 || dir.size() == c.folderLength) << dir.size();
        bool set = false;
        Local()->GetHostSettings()->SetDefaultVMPath(
            dir.c_str(), [](bool, const cui::Error &) {}, [&] { set = true; });
        ASSERT_TRUE(RunUntil([&] { return set; })) << c.name;

        Result r = Create("ombrixvm");
        EXPECT_EQ(0, r.done) << c.name;
        EXPECT_EQ(1, r.aborted) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        std::error_code ignored;
        EXPECT_EQ(c.vmFolderLeft, fs::is_directory(dir + "/Vudedud Azir.ombrixvm", ignored))
            << c.name;
        fs::remove_all(home.path() + "/long");
    }
}

}  // namespace
