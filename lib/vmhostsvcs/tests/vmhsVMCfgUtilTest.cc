/*
 * Drives the utility commands of the host services and checks what they leave on disk, in the
 * command's result nodes and in the security policy. The base fixture starts the services, puts a
 * command with its inputs into a command table, waits until it has finished, and turns its status
 * into one number. Derived fixtures add disk images made with qemu-img, whole createVM records,
 * and issuers other than the fixture's own context. A few tests bypass the command tables and call
 * the library functions directly, with a tree path that an earlier command or helper has filled
 * in. Expected values are read back from the files themselves where possible, so a command that
 * reports success without writing is caught.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "vmdkCheck.h"
#include "vmhsFixture.h"
#include "vmuserSecPolicy.h"

namespace {

using ombrix::test::CommandOutput;
using ombrix::test::RunCommand;
using ombrix::test::VmdkDBValue;

// Node paths below the command's input node, with their values. A vector keeps the order given,
// which lets a choice such as hostif be set before the nodes below it.
typedef std::vector<std::pair<std::string, std::string>> Inputs;

// Gives back RunCommand's result, which the callers compare with 0 for success. The captured
// output is dropped, so a failure shows only in the number.
int Sh(const std::string &command)
{
    std::string out;
    return RunCommand(command, &out);
}

// Loads the file anew on each call, so it sees what is on disk now and not what a command left in
// memory. A missing key gives "<unset>", which keeps it apart from a key with an empty value.
std::string DictValue(const std::string &file, const std::string &key)
{
    Dictionary *dict = Dictionary_Create();
    Dictionary_Load(dict, file.c_str(), 0);
    const char *value = Dictionary_IsDefined(dict, key.c_str())
                            ? Dictionary_GetAsString(dict, key.c_str())
                            : NULL;
    // The copy is made before Dictionary_Free, so the result does not depend on the dictionary's
    // lifetime.
    std::string text = value != NULL ? value : "<unset>";
    Dictionary_Free(dict);
    return text;
}

class VMHSVMCfgUtilTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED); }
    // The table is relative to hostRoot and ends in a slash; an empty one addresses the command
    // table of the host itself. The command's path is returned even if the wait fails, because
    // EXPECT_TRUE does not end the test. Callers read results below that path, as in cmd +
    // "op/getVmMaxMb/out/vmMaxMb".
    std::string Run(const std::string &table, const std::string &op, const Inputs &inputs)
    {
        std::string cmd = Command(hostRoot + table, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // Folds both outcomes into one number: 0 for a status of done, otherwise the error code kept
    // as text in the tree. This lets tests compare directly with the DUDO_E_ constants.
    int Code(const std::string &cmd)
    {
        return Get(cmd + "status") == "done" ? 0 : atoi(Get(cmd + "status/error/errCode").c_str());
    }
};

// Version 6 keeps only pciBridge0 of the four device groups and version 4 has none of them, while
// a request with version 0 gets them all.
TEST_F(VMHSVMCfgUtilTest, ANewConfigurationHasTheDevicesOfItsHardwareVersion)
{
    const struct {
        const char *hw;
        bool bridge0, accel3D, bridges, vmci;
    } cases[] = {
        {"0", true, true, true, true},
        {"6", true, false, false, false},
        {"4", false, false, false, false},
    };
    for (const auto &c : cases) {
        // Each version has its own directory, such as hw6/new.rux, so the file of one case cannot
        // stand in the way of the next.
        std::string file = home.dir().file(std::string("hw") + c.hw + "/new.rux");
        std::string cmd = Run("util/vm/", "createVMCfg",
                              {{"file", file}, {"createDir", "1"}, {"cfgVal/hwVersion", c.hw}});
        ASSERT_EQ(0, Code(cmd)) << c.hw << ": " << Get(cmd + "status/error/errMsg");
        EXPECT_EQ("8", DictValue(file, "config.version")) << c.hw;
        // The nvram name follows the configuration's file name: new.rux gives new.nvram.
        EXPECT_EQ("new.nvram", DictValue(file, "nvram")) << c.hw;
        // The request leaves monitorType out, yet its own input node reads as "release"
        // afterwards.
        EXPECT_EQ("release", Get(cmd + "op/createVMCfg/in/cfgVal/opt/monitorType")) << c.hw;
        EXPECT_EQ(c.bridge0, DictValue(file, "pciBridge0.present") == "TRUE") << c.hw;
        EXPECT_EQ(c.accel3D, DictValue(file, "mks.enable3d") == "TRUE") << c.hw;
        EXPECT_EQ(c.bridges, DictValue(file, "pciBridge7.present") == "TRUE") << c.hw;
        EXPECT_EQ(c.bridges ? "pcieRootPort" : "<unset>", DictValue(file, "pciBridge4.virtualDev"))
            << c.hw;
        EXPECT_EQ(c.vmci, DictValue(file, "vmci0.present") == "TRUE") << c.hw;
        struct stat st;
        ASSERT_EQ(0, stat(file.c_str(), &st));
        // The configuration file must be executable by its owner.
        EXPECT_NE(0u, st.st_mode & S_IXUSR) << c.hw;
    }
    // A round trip: the monitor type goes into the file under the key "monitor", and readVMCfg
    // must turn that key back into the same monitorType.
    std::string file = home.dir().file("debug.rux");
    std::string cmd = Run("util/vm/", "createVMCfg",
                          {{"file", file}, {"cfgVal/opt/monitorType", "debug"}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("debug", DictValue(file, "monitor"));

    cmd = Run("util/vm/", "readVMCfg", {{"file", file}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("debug", Get(cmd + "op/readVMCfg/out/cfgVal/opt/monitorType"));
}

// Each command is sent with no inputs at all and must finish with an error code instead of hanging
// or using an empty path.
TEST_F(VMHSVMCfgUtilTest, MissingInputsAreInvalid)
{
    const struct {
        const char *table, *op;
    } cases[] = {
        {"util/vm/", "readVMCfg"},         {"util/vm/", "createVMCfg"},
        {"util/floppy/", "createFloppy"},  {"util/access/", "getVmAccess"},
        {"util/access/", "setVmAccess"},   {"util/disk/", "convertHwVersion"},
    };
    for (const auto &c : cases) {
        std::string cmd = Run(c.table, c.op, {});
        EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd)) << c.op;
    }
    // Here both inputs are present, so it is the negative host memory that has to be refused.
    std::string cmd = Run("util/memory/", "getVmMaxMb",
                          {{"hostMemForVms", "-1"}, {"minVmMemPct", "30"}});
    EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd));
}

TEST_F(VMHSVMCfgUtilTest, AFloppyImageOfTheDefaultSize)
{
    std::string file = home.dir().file("a.flp");
    // A size of -1 asks for the default, checked below as 1474560 bytes, which is 1440 * 1024.
    std::string cmd = Run("util/floppy/", "createFloppy", {{"file", file}, {"sizeInBytes", "-1"}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1474560, st.st_size);
    // mformat is optional on the test machine. Where it exists, it formats the image as a 1440 KB
    // floppy and mdir must then be able to list it.
    if (Sh("command -v mformat >/dev/null") == 0) {
        EXPECT_EQ(0, Sh("mformat -i '" + file + "' -f 1440 ::"));
        EXPECT_EQ(0, Sh("mdir -i '" + file + "' ::"));
    }

    // A file that is already there is neither replaced nor truncated, even though the request is
    // otherwise valid.
    std::string existing = home.dir().write("b.flp", "keep");
    cmd = Run("util/floppy/", "createFloppy", {{"file", existing}, {"sizeInBytes", "-1"}});
    EXPECT_EQ(DUDO_E_EXISTS, Code(cmd));
    EXPECT_EQ("keep", ombrix::test::ReadFile(existing));

    // Only -1 has a special meaning among negative sizes, so -2 is an error, as is a size far too
    // large for a floppy. Neither may leave a file behind.
    for (const char *size : {"-2", "1000000000000"}) {
        std::string bad = home.dir().file(std::string("c") + size + ".flp");
        cmd = Run("util/floppy/", "createFloppy", {{"file", bad}, {"sizeInBytes", size}});
        EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd)) << size;
        EXPECT_NE(0, access(bad.c_str(), F_OK)) << size;
    }
}

// The expected values fit host * 100 / pct, rounded down to a multiple of 4 and capped at 32768.
// So 3000 * 100 / 75 is 4000, and 1000 * 100 / 30 is 3333, which becomes 3332. A percentage of 0
// must give the cap and not a division by zero. In the last case host * 100 no longer fits in 32
// bits, so the cap must still hold there.
TEST_F(VMHSVMCfgUtilTest, TheLargestMemoryOfAVM)
{
    const struct {
        const char *host, *pct;
        const char *maxMb;
    } cases[] = {
        {"3000", "75", "4000"}, {"1000", "30", "3332"}, {"123456", "0", "32768"},
        {"2147483647", "1", "32768"},
    };
    for (const auto &c : cases) {
        std::string cmd = Run("util/memory/", "getVmMaxMb",
                              {{"hostMemForVms", c.host}, {"minVmMemPct", c.pct}});
        ASSERT_EQ(0, Code(cmd)) << c.host;
        EXPECT_EQ(c.maxMb, Get(cmd + "op/getVmMaxMb/out/vmMaxMb")) << c.host << " " << c.pct;
    }
}

TEST_F(VMHSVMCfgUtilTest, PrintersAreNotImplementedAndAdminIsAnswered)
{
    for (const char *op : {"enumPrinters", "getDefaultPrinter", "sharePrinter"}) {
        std::string cmd = Run("util/printer/", op, {});
        EXPECT_EQ(DUDO_E_NOT_IMPLEMENTED, Code(cmd)) << op;
        EXPECT_EQ("Not implemented", Get(cmd + "status/error/errMsg")) << op;
    }
    std::string cmd = Run("util/access/", "hasAdminPriv", {});
    ASSERT_EQ(0, Code(cmd));
    // The expected answer follows the effective user of the test process, so the test holds both
    // for root and for an ordinary user.
    EXPECT_EQ(geteuid() == 0 ? "1" : "0", Get(cmd + "op/hasAdminPriv/out/admin"));
}

// Without the policy in the database, reading answers "0" but writing fails, even when the value
// written is the "0" that was just read.
TEST_F(VMHSVMCfgUtilTest, PrivateAccessNeedsTheVmuserPolicy)
{
    std::string file = home.dir().write("vms/p/p.rux", "config.version = \"8\"\n");
    std::string cmd = Run("util/access/", "getVmAccess", {{"cfgPath", file}});
    ASSERT_EQ(0, Code(cmd));
    EXPECT_EQ("0", Get(cmd + "op/getVmAccess/out/access/private"));
    cmd = Run("util/access/", "setVmAccess", {{"cfgPath", file}, {"access/private", "0"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_EQ("Failed to set the private user", Get(cmd + "status/error/errMsg"));
}

// The private user goes into the vmuser policy of the context's database, under the canonical
// path of the configuration; the older name gives the same answers.
TEST_F(VMHSVMCfgUtilTest, ThePrivateUserIsRecordedInTheVmuserPolicy)
{
    std::string file = home.dir().write("vms/q/q.rux", "config.version = \"8\"\n");
    // With a NULL buffer realpath allocates the result, which is freed after the copy. The file
    // must exist by now, or realpath returns NULL. The resolved form matters because the test
    // directory may itself be reached through a symbolic link.
    char *canonical = realpath(file.c_str(), NULL);
    ASSERT_NE(nullptr, canonical);
    std::string cfg = canonical;
    free(canonical);
    // The same file named through a detour, as a client may write it.
    std::string written = file.substr(0, file.rfind('/')) + "/../q/q.rux";

    // A second database carries the policy. The fixture's ctx belongs to a database without it and
    // serves below as the failing case.
    DudoDbH policyDb = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&policyDb));
    VmuserSecPolicy *policy = VmuserSecPolicy_Create(policyDb);
    ASSERT_NE(nullptr, policy);
    IDudoSecPolicy *iface = VmuserSecPolicy_Interface(policy);
    // This reference is held just across the hand-over to the database and dropped right after it.
    iface->AddRef(iface);
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(policyDb, iface));
    iface->Release(iface);
    // The VM is registered under the canonical path. The calls below pass the detour
    // .../q/../q/q.rux, so they reach this entry only if they resolve the path first.
    ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_AddVM(policy, cfg.c_str(), "/vm/#q/", NULL, "1"));
    DudoCtxH withPolicy = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(policyDb, &withPolicy));
    auto privateUser = [&] {
        char *user = VmuserSecPolicy_FindVM(policy, cfg.c_str());
        std::string name = user != NULL ? user : "<none>";
        free(user);
        return name;
    };

    // Both functions share this signature, so one table runs the same steps through each of them.
    typedef int (*SetFn)(DudoCtxH, const char *, const char *, const char **);
    const struct {
        const char *name;
        SetFn set;
    } entries[] = {{"VMHSSetVMPrivateUser", VMHSSetVMPrivateUser},
                   {"VMHSSetPrivateUser", VMHSSetPrivateUser}};
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.name);
        // Starts as a non-null text so that the nullptr check after a successful call proves that
        // the function cleared it.
        const char *text = "unset";
        EXPECT_EQ(-1, entry.set(ctx, file.c_str(), "alice", &text));
        EXPECT_STREQ("Failed to set the private user", text);
        // The policy is available here, so the failure and its different text come from the path
        // that does not exist.
        EXPECT_EQ(-1, entry.set(withPolicy, (file + ".missing").c_str(), "alice", &text));
        EXPECT_STREQ("Could not determine the canonical path", text);

        EXPECT_EQ(0, entry.set(withPolicy, written.c_str(), "alice", &text));
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ("alice", privateUser());
        // A NULL user removes the entry. It also leaves the policy as it was at the start, ready
        // for the second function's turn.
        EXPECT_EQ(0, entry.set(withPolicy, written.c_str(), NULL, &text));
        EXPECT_EQ("<none>", privateUser());
    }
    // The context was allocated from policyDb, so it goes before the database does.
    Dudo_FreeCtx(withPolicy);
    Dudo_ReleaseDb(policyDb);
}

TEST_F(VMHSVMCfgUtilTest, HostSettingsAreWrittenAndReadBack)
{
    std::string settings = home.dir().write("Library/Application Support/Ombrix Halvar/config", "");
    // Read before the first change and used in both requests: it is current for the first and
    // outdated for the second.
    std::string gen = Get(hostRoot + "settingsState/val/generationNo");
    std::string cmd = NewCmd(hostRoot);
    // The transaction makes the operation and its inputs appear together. Without it the service
    // could pick up the command while its values are still missing.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "setHostSettings"));
    std::string in = cmd + "op/setHostSettings/in/val/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "generationNo").c_str(), gen.c_str()));
    // allVMMemoryLimit is a choice: its own value names the chosen branch, and the number is then
    // set in the node of that name.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "allVMMemoryLimit").c_str(), "sizeMb"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "allVMMemoryLimit/sizeMb").c_str(), "1234"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("1234", Get(hostRoot + "settingsState/val/allVMMemoryLimit/sizeMb"));
    EXPECT_NE(std::string::npos, ombrix::test::ReadFile(settings).find("1234"));

    // A request made from an older generation is refused.
    cmd = NewCmd(hostRoot);
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "setHostSettings"));
    in = cmd + "op/setHostSettings/in/val/";
    // gen still holds the number from before the first request, whose success has moved the
    // settings on. That makes this request stale although it is complete.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "generationNo").c_str(), gen.c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "allVMMemoryLimit").c_str(), "sizeMb"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "allVMMemoryLimit/sizeMb").c_str(), "99"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(DUDO_E_STALE_DATA, Code(cmd));
    // The refused 99 must not have replaced the 1234 written earlier.
    EXPECT_EQ("1234", Get(hostRoot + "settingsState/val/allVMMemoryLimit/sizeMb"));
}

class VMHSVMCfgDiskTest : public VMHSVMCfgUtilTest {
protected:
    // The tool is looked for before the services start. GTEST_SKIP returns from SetUp, so neither
    // the base SetUp nor the test body runs when it is missing.
    void SetUp() override
    {
        if (Sh("command -v qemu-img >/dev/null") != 0) {
            GTEST_SKIP() << "qemu-img is not installed";
        }
        VMHSVMCfgUtilTest::SetUp();
    }
    // Makes a 4 MB image and first creates its parent directory, so a name may contain one, as in
    // "w/scsi.vmdk". The paths are quoted because they go through a shell.
    std::string Disk(const std::string &name)
    {
        std::string path = home.dir().file(name);
        EXPECT_EQ(0, Sh("mkdir -p \"$(dirname '" + path + "')\" && qemu-img create -q -f vmdk '" +
                        path + "' 4M"));
        return path;
    }
};

TEST_F(VMHSVMCfgDiskTest, ConvertingADiskWritesItsHardwareVersion)
{
    std::string disk = Disk("c.vmdk");
    const struct {
        const char *hw, *written;
    } cases[] = {{"9", "9"}, {"1", "7"}};
    // The same disk is converted twice, so the second round also shows that the version can go
    // down from 9. Version 1 is not written as given but raised to 7.
    for (const auto &c : cases) {
        std::string cmd = Run("util/disk/", "convertHwVersion",
                              {{"file", disk}, {"hwVersion", c.hw}});
        ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
        EXPECT_EQ(c.written, VmdkDBValue(disk, "virtualHWVersion")) << c.hw;
        // Rewriting the version must leave an image that qemu-img can still open.
        EXPECT_EQ(0, Sh("qemu-img info '" + disk + "' >/dev/null")) << c.hw;
    }
    std::string cmd = Run("util/disk/", "convertHwVersion",
                          {{"file", disk + ".missing"}, {"hwVersion", "7"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
}

// The configuration holds three kinds of drive: a disk marked as not present, a CD image, and a
// present SCSI disk. Only the last may be converted.
TEST_F(VMHSVMCfgDiskTest, TheWalkConvertsOnlyPresentDisks)
{
    std::string scsi = Disk("w/scsi.vmdk");
    std::string ide = Disk("w/absent.vmdk");
    std::string iso = home.dir().write("w/x.iso", "iso");
    std::string cfg = home.dir().write("w/w.rux", "config.version = \"8\"\n"
                                                  "virtualHW.version = \"7\"\n"
                                                  "ide0:0.present = \"FALSE\"\n"
                                                  "ide0:0.fileName = \"absent.vmdk\"\n"
                                                  "ide1:0.present = \"TRUE\"\n"
                                                  "ide1:0.deviceType = \"cdrom-image\"\n"
                                                  "ide1:0.fileName = \"x.iso\"\n"
                                                  "scsi0.present = \"TRUE\"\n"
                                                  "scsi0:3.present = \"TRUE\"\n"
                                                  "scsi0:3.fileName = \"scsi.vmdk\"\n");
    // Taken before the walk, so the check at the end compares the absent disk with its own earlier
    // state and not with a fixed number.
    std::string before = VmdkDBValue(ide, "virtualHWVersion");
    std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfg}});
    // Managing a VM may outlast a single RunUntil, so the wait is repeated up to 20 times. The
    // body is empty because the condition does the work.
    for (int i = 0; i < 20 && !RunUntil([&] { return Finished(cmd); }); i++) {
    }
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    std::string root = Get(cmd + "op/manageVM/out/vmPath");
    // The function is given the VM's root in the tree, which only exists once manageVM has
    // finished and reported it in vmPath.
    ASSERT_EQ(DUDO_S_OK, VMHSUtilDiskConvertHwVersion(ctx, hostRoot.c_str(), root.c_str(), 9));
    EXPECT_EQ("9", VmdkDBValue(scsi, "virtualHWVersion"));
    EXPECT_EQ(before, VmdkDBValue(ide, "virtualHWVersion"));
    EXPECT_EQ("iso", ombrix::test::ReadFile(iso));
    // The helper commands never reach the tree.
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, (hostRoot + "util/disk/cmd/##").c_str(), &count));
    EXPECT_EQ(0, count);
}

TEST_F(VMHSVMCfgDiskTest, TheHighestToolsVersionOfAVMsDisks)
{
    // Descriptors in text files, whose tools version the test sets.
    const struct {
        const char *name, *tools;
    } disks[] = {{"t/a.vmdk", "7300"}, {"t/b.vmdk", "8195"}, {"t/c.vmdk", "9999"}};
    // The twoGbMaxExtentSparse format keeps the descriptor in a text file of its own, which is
    // what allows sed to edit it. The command only replaces a ddb.toolsVersion line that is
    // already there; it does not add one.
    for (const auto &d : disks) {
        std::string path = home.dir().file(d.name);
        ASSERT_EQ(0, Sh("mkdir -p \"$(dirname '" + path + "')\" && qemu-img create -q -f vmdk -o "
                        "subformat=twoGbMaxExtentSparse '" + path + "' 4M && sed -i "
                        "'s/^ddb.toolsVersion = .*/ddb.toolsVersion = \"" + d.tools + "\"/' '" +
                        path + "'"));
    }
    std::string cfg = home.dir().write("t/t.rux", "config.version = \"8\"\n"
                                                  "ide0:0.present = \"TRUE\"\n"
                                                  "ide0:0.fileName = \"a.vmdk\"\n"
                                                  "ide0:1.present = \"TRUE\"\n"
                                                  "ide0:1.fileName = \"b.vmdk\"\n"
                                                  "ide1:0.present = \"FALSE\"\n"
                                                  "ide1:0.fileName = \"c.vmdk\"\n");
    std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfg}});
    for (int i = 0; i < 20 && !RunUntil([&] { return Finished(cmd); }); i++) {
    }
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    std::string root = Get(cmd + "op/manageVM/out/vmPath");
    // Disk c has the higher number, 9999, but its drive is not present, so the answer is the
    // larger of 7300 and 8195.
    EXPECT_EQ(8195, VMHSVMGetMaxToolsVersion(ctx, root.c_str()));
}

// A new VM record: its file and two disks, the second of which may fail.
class VMHSCreateVMTest : public VMHSVMCfgDiskTest {
protected:
    // Fills in a createVM request and returns the path of its op/createVM/ node, not that of the
    // command, because VMHS_CreateVM takes that node. Each entry in sizes adds one disk, and an
    // empty list gives a VM without disks.
    std::string Record(const std::string &file, const std::vector<std::string> &sizes)
    {
        std::string op = NewCmd(hostRoot + "util/vm/");
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "op").c_str(), "createVM"));
        op += "op/createVM/";
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "in/flags").c_str(), "2"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "in/file").c_str(), file.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "in/createDir").c_str(), "1"));
        int n = 0;
        for (const std::string &size : sizes) {
            char rel[DUDO_PATH_BUF_SIZE];
            // The '#' in the path asks for a new array element, whose path comes back in relative
            // form. It is made absolute so that the node names can be appended to it.
            EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (op + "in/disks/#").c_str(), rel));
            char abs[DUDO_PATH_BUF_SIZE];
            Dudo_GetAbsPath(ctx, rel, abs);
            std::string d = abs;
            // The counter gives d0.vmdk, d1.vmdk and so on in the order of sizes; the tests look
            // for the files by these names.
            std::string disk = home.dir().file("cv/d" + std::to_string(n++) + ".vmdk");
            const Inputs nodes = {{"file", disk}, {"ctlrType", "ide"}, {"hostif", "file"},
                                  {"hostif/file/size", size}, {"hostif/file/mono", "1"},
                                  {"hostif/file/flat", "1"}};
            // The nodes are set in the order listed, so hostif is chosen as "file" before the
            // size, mono and flat nodes below it are written.
            for (const auto &[name, value] : nodes) {
                EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (d + name).c_str(), value.c_str())) << name;
            }
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        return op;
    }
    // Static so that it can be passed as a plain callback; the vector to append to travels through
    // the data pointer.
    static void Progress(void *data, int32 percent)
    {
        static_cast<std::vector<int32> *>(data)->push_back(percent);
    }
};

TEST_F(VMHSCreateVMTest, AVMWithTwoDisks)
{
    std::string file = home.dir().path() + "/cv/vm.rux";
    std::string op = Record(file, {"2097152", "2097152"});
    std::vector<int32> progress;
    ASSERT_EQ(DUDO_S_OK, VMHS_CreateVM(ctx, op.c_str(), Progress, &progress));
    EXPECT_EQ(0, access(file.c_str(), F_OK));
    EXPECT_EQ(0, access(home.dir().file("cv/d1.vmdk").c_str(), F_OK));
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.front(), 5);
    EXPECT_EQ(100, progress.back());
    // With two disks of equal size, the end of the first is half of the work, so exactly 50 must
    // be among the reports. The loop also checks that the percentage never falls.
    bool sawHalf = false;
    for (size_t i = 1; i < progress.size(); i++) {
        EXPECT_LE(progress[i - 1], progress[i]);
        sawHalf |= progress[i] == 50;
    }
    EXPECT_TRUE(sawHalf);

    // The same record is run again, and now the files from the first run are in the way.
    EXPECT_EQ(DUDO_E_EXISTS, VMHS_CreateVM(ctx, op.c_str(), Progress, &progress));
    // The record has no disks, so the relative configuration path is what gets refused.
    std::string relative = Record("rel/vm.rux", {});
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_CreateVM(ctx, relative.c_str(), NULL, NULL));
}

// The first disk is valid and the second, with a size of 1000, is refused. The failure must take
// away both the configuration file and d0.vmdk, so that no half-made VM remains.
TEST_F(VMHSCreateVMTest, ASecondDiskThatFailsRollsBackTheVM)
{
    std::string file = home.dir().path() + "/cv/vm.rux";
    std::string op = Record(file, {"2097152", "1000"});
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_CreateVM(ctx, op.c_str(), NULL, NULL));
    EXPECT_NE(0, access(file.c_str(), F_OK));
    EXPECT_NE(0, access(home.dir().file("cv/d0.vmdk").c_str(), F_OK));
}

}  // namespace

namespace {

// Several users: only the owner of a configuration or an administrator changes its access, and
// only an administrator writes the host settings.
class VMHSMultiUserTest : public VMHSVMCfgUtilTest {
protected:
    // Leaves out the single-user flag that the base fixture sets, which brings the checks on the
    // issuer into play.
    void SetUp() override { StartWith(VMHS_FLAG_RESTRICTED); }
    // The command's result when issued as user (NULL: no user at all).
    int RunAs(const char *user, const std::string &table, const std::string &op,
              const Inputs &inputs)
    {
        // The helpers of the fixture issue commands and read results through ctx, so it is
        // replaced for the length of the call. It is put back before the temporary context is
        // freed, so ctx never refers to a freed one.
        DudoCtxH own = ctx;
        DudoCtxH as = NULL;
        if (user != NULL) {
            EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, user, &as));
            ctx = as;
        }
        std::string cmd = Run(table, op, inputs);
        int code = Code(cmd);
        ctx = own;
        if (as != NULL) {
            Dudo_FreeCtx(as);
        }
        return code;
    }
};

TEST_F(VMHSMultiUserTest, AccessAndSettingsNeedAnIssuerWithTheRight)
{
    std::string file = home.dir().write("vms/m/m.rux", "config.version = \"8\"\n");
    home.dir().write("Library/Application Support/Ombrix Halvar/config", "");
    // Local contexts carry no authenticated issuer: it is neither the owner nor an administrator.
    for (const char *user : {(const char *)NULL, "nobody"}) {
        const char *name = user != NULL ? user : "(none)";
        EXPECT_EQ(DUDO_E_ACCESS_DENIED,
                  RunAs(user, "util/access/", "setVmAccess",
                        {{"cfgPath", file}, {"access/private", "0"}}))
            << name;
        // The empty table name sends this to the host's own command table. The missing right is
        // what must be reported, although the request also holds only the generation and no
        // settings.
        EXPECT_EQ(DUDO_E_ACCESS_DENIED,
                  RunAs(user, "", "setHostSettings", {{"val/generationNo", "0"}}))
            << name;
    }
}

}  // namespace
