// The file-transfer commands against the VM stand-in's guest agent, which copies host files
// into its guest folder and guest files into the staging folder it is given, and refuses
// names that would leave either.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cuiDnDFileList.h"
#include "cuiDnDFileTransfer.h"
#include "cuiRunningVMFixture.h"
#include "dnd.h"

namespace {

using namespace std::string_literals;

bool SameFile(const std::string &a, const std::string &b)
{
    std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return system(cmd.c_str()) == 0;
}

// Header of a slot 2 item with size 0.
std::string ListHeader(uint32 r, uint32 f)
{
    std::string h(8, '\0');
    for (uint32 n : {r, f}) {
        for (int i = 0; i < 4; i++) {
            h.push_back((char)(n >> (8 * i)));
        }
    }
    return h;
}

// A guest list as a guest clipboard's slot 2 gives it: names, and the guest's full paths.
DnDFileList GuestList(const std::string &names, const std::string &paths)
{
    std::string item = ListHeader((uint32)names.size(), (uint32)paths.size()) + names + paths;
    DnDFileList list;
    EXPECT_TRUE(list.FromCPClipboard(item.data(), item.size()));
    return list;
}

std::string CPEntry(const std::string &name)
{
    std::string entry;
    for (int i = 0; i < 4; i++) {
        entry.push_back((char)(name.size() >> (8 * i)));
    }
    return entry + name;
}

class CuiDnDFileTransferTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        transfer.reset();
        CuiRunningVMTest::TearDown();
    }
    void Start(const std::vector<std::string> &switches = {})
    {
        guest = home.path() + "/guest-files";
        std::vector<std::string> all = switches;
        all.push_back("ombrix.test.dndGuestFolder=" + guest);
        ManageVM(all);
        PowerOn();
        transfer = std::make_unique<DnDFileTransfer>(vmRoot.c_str());
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool, const cui::Error &e) {
            aborted++;
            abortText = e.what();
        };
    }
    bool Finished() { return done + aborted > 0; }
    std::string Staging()
    {
        std::filesystem::create_directories(home.path() + "/tmp");
        utf::string dir = transfer->GetStagingDir("");
        EXPECT_FALSE(dir.empty());
        return dir.c_str();
    }

    std::unique_ptr<DnDFileTransfer> transfer;
    std::string guest;
    int done = 0;
    int aborted = 0;
    std::string abortText;
};

TEST_F(CuiDnDFileTransferTest, StagingDirectoriesEndInASlash)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string existing = home.dir().write("drop/x/keep", "k");
    const std::string dir = existing.substr(0, existing.rfind('/'));
    EXPECT_EQ(dir + "/", std::string(transfer->GetStagingDir(dir.c_str()).c_str()));
    EXPECT_EQ(dir + "/", std::string(transfer->GetStagingDir((dir + "/").c_str()).c_str()));

    const std::string made = Staging();
    EXPECT_EQ(0u, made.rfind(DnD_RootPath(), 0)) << made;
    EXPECT_EQ('/', made.back());
    EXPECT_EQ(made, std::string(transfer->GetStagingDir((dir + "/missing").c_str()).c_str()));

    EXPECT_TRUE(transfer->DeleteStagingFiles("", false));
    EXPECT_TRUE(std::filesystem::exists(existing));
}

TEST_F(CuiDnDFileTransferTest, HostFilesArriveInTheGuestFolderUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string bytes;
    for (int i = 0; i < 70000; i++) {
        bytes.push_back((char)(i * 7));
    }
    DnDFileList list;
    list.AddFile(home.dir().write("host/a.bin", bytes), "a.bin");
    list.AddFile(home.dir().write("host/b.txt", "b\n"), "b.txt");
    ASSERT_TRUE(transfer->SendFiles(list, {}, Done(), Abort()));
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(1, done) << abortText;
    EXPECT_TRUE(SameFile(home.path() + "/host/a.bin", guest + "/a.bin"));
    EXPECT_TRUE(SameFile(home.path() + "/host/b.txt", guest + "/b.txt"));
    // The four inputs; the guest root is not written.
    const std::string inputs =
        "dnd sendFiles files=2 localSize=" + std::to_string(list.GetFullPathsStr(true).size()) +
        " remoteSize=12 guestFileRoot=";
    EXPECT_TRUE(Logged(inputs + "(unset)"));

    const std::vector<uint8> root = {'C', ':', '\\', 'd'};
    ASSERT_TRUE(transfer->SendFiles(list, root, Done(), Abort()));
    ASSERT_TRUE(RunUntil([&] { return done + aborted > 1; }));
    EXPECT_TRUE(Logged(inputs + "C:\\d"));
}

TEST_F(CuiDnDFileTransferTest, GuestFilesArriveInTheStagingFolderUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string source = home.dir().write("guest-files/docs/g.bin", "guest\0bytes"s);
    const std::string staging = Staging();
    DnDFileList list = GuestList("g.bin\0"s, CPEntry("root\0docs\0g.bin"s));
    ASSERT_TRUE(transfer->GetData(list, false, staging.c_str(), Done(), Abort()));
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(1, done) << abortText;
    EXPECT_TRUE(SameFile(source, staging + "g.bin"));
    EXPECT_TRUE(Logged("dnd getData files=1 isDnD=0 stagingDir=" + staging));
}

TEST_F(CuiDnDFileTransferTest, NothingIsIssuedWhileATransferRuns)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.fileTransferring=1"}));
    ASSERT_TRUE(RunUntil([&] { return transfer->IsTransferring(); }));
    DnDFileList list;
    list.AddFile(home.dir().write("host/a.txt", "a"), "a.txt");
    EXPECT_FALSE(transfer->SendFiles(list, {}, Done(), Abort()));
    EXPECT_FALSE(
        transfer->GetData(GuestList("a.txt\0"s, ""), true, Staging().c_str(), Done(), Abort()));
    EXPECT_EQ(0, done + aborted);
    EXPECT_FALSE(LoggedStart("dnd sendFiles"));
    EXPECT_FALSE(LoggedStart("dnd getData"));
}

TEST_F(CuiDnDFileTransferTest, GuestNamesNeverLeaveTheStagingFolder)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    home.dir().write("guest-files/evil", "x");
    const std::string staging = Staging();

    // Refused here: names that the staging folder would not hold, and no folder at all.
    const std::string refusedNames[] = {"../evil\0"s, "/tmp/evil\0"s, "a/../../evil\0"s};
    for (const std::string &names : refusedNames) {
        EXPECT_FALSE(
            transfer->GetData(GuestList(names, ""), false, staging.c_str(), Done(), Abort()));
    }
    EXPECT_FALSE(transfer->GetData(GuestList("evil\0"s, ""), false, "", Done(), Abort()));
    EXPECT_EQ(0, done + aborted);

    // Refused by the agent: a guest path that climbs out of its own folder.
    DnDFileList climbing = GuestList("evil\0"s, CPEntry("root\0..\0evil"s));
    ASSERT_TRUE(transfer->GetData(climbing, false, staging.c_str(), Done(), Abort()));
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(1, aborted);
    EXPECT_TRUE(Logged("dnd refused: refused name .."));
    EXPECT_TRUE(std::filesystem::is_empty(staging));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(staging).parent_path() / "evil"));
}

}  // namespace
