/*
 * Runs snapshot commands as a client does, by writing command elements to a VM's table and turning
 * the loop until a status appears. With the VM powered off, commands work on real files, and
 * results are read from the published tree or from disk. For a running VM the tests play the VM
 * process: PowerOn writes only the state, the forwarded command shows up under rux/snapshot/cmd/,
 * and the test answers it with progress, "done" or an error. The pending path and the busy marker
 * tell whether a command still holds the VM.
 */
#include <string>
#include <vector>

#include "file.h"
#include "logCapture.h"
#include "vmhsFixture.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

namespace {

class VMHSSnapshotOpsTest : public VMHSTest {
protected:
    void SetUp() override { StartWithVM(VMHS_FLAG_SINGLE_USER); }
    // Takes the flags as an argument so that the restricted fixture below can build the same VM
    // under other rules.
    void StartWithVM(uint32 flags)
    {
        StartWith(flags);
        cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\nnvram = \"a.nvram\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
        root = buf;
        vm = VMHSFindVM(state, root.c_str());
        ASSERT_NE(nullptr, vm);
    }
    // Issues op on the VM's table and waits for its end; the command's path.
    std::string Run(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = Command(root, op, inputs);
        // A command that never ends is reported here, yet its path is still returned, so the
        // caller's own checks show what state it was left in.
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // For commands the test itself must answer: returns once the command is pending on the VM.
    // Finished is part of the condition so that a refused command does not wait out the time
    // limit. The outcome of the wait is not checked, so a caller that depends on a pending command
    // has to look for itself.
    std::string Issue(const std::string &op,
                      const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = Command(root, op, inputs);
        RunUntil([&] { return vm->snapshotCmdPath != NULL || Finished(cmd); });
        return cmd;
    }
    int Take(const std::string &name)
    {
        std::string cmd = Run("createSnapshot", {{"displayName", name}});
        EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        // Gives 0 when no uid was written, which matches none of the uids expected here, as they
        // start at 1.
        return atoi(Get(cmd + "op/createSnapshot/out/snapshotUID").c_str());
    }
    std::vector<std::string> Elements(const std::string &parent)
    {
        return VMHSListElements(ctx, parent);
    }
    // Names come in element order, so comparing the list checks the order of the snapshots as well
    // as their names.
    std::vector<std::string> TreeNames()
    {
        std::vector<std::string> names;
        for (const std::string &e : Elements(root + "snapshot/tree/")) {
            names.push_back(Get(e + "displayName"));
        }
        return names;
    }
    // Only writes the state the host looks at; no process starts. Forwarded commands therefore
    // stay unanswered until the test answers them, and the VM stays "running" until a test writes
    // another state.
    void PowerOn() { ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "rux/execState/val").c_str(), "poweredOn")); }
    // The one command of the VM process's snapshot table.
    std::string VMCommand()
    {
        std::vector<std::string> cmds = Elements(root + "rux/snapshot/cmd/");
        EXPECT_EQ(1u, cmds.size());
        // EXPECT does not stop the test, so an empty list must not be indexed.
        return cmds.empty() ? std::string() : cmds[0];
    }
    std::string Error(const std::string &cmd)
    {
        // Code and text joined by a space, as in "-44 boom"; a command without an error gives a
        // lone space.
        return Get(cmd + "status/error/errCode") + " " + Get(cmd + "status/error/errMsg");
    }

    std::string cfg;
    std::string root;
    VMHSVM *vm = NULL;
};

TEST_F(VMHSSnapshotOpsTest, OfflineCommandsChangeTheFilesAndRepublishTheTree)
{
    EXPECT_EQ(1, Take("first"));
    EXPECT_EQ(2, Take("second"));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), TreeNames());
    // snapshot/current holds the path of a tree element, not a uid, so it is compared with the
    // listed paths.
    EXPECT_EQ(Elements(root + "snapshot/tree/")[1], Get(root + "snapshot/current"));

    std::string set = Run("snapshotSetInfo", {{"snapshotUID", "1"}, {"displayName", "renamed"}});
    EXPECT_EQ("done", Get(set + "status")) << Error(set);
    EXPECT_EQ((std::vector<std::string>{"renamed", "second"}), TreeNames());

    std::string revert = Run("revertToSnapshot", {{"snapshotUID", "1"}});
    EXPECT_EQ("done", Get(revert + "status")) << Error(revert);
    // The snapshot was taken with the VM off, so reverting to it leaves the VM powered off.
    EXPECT_EQ("poweredOff", Get(revert + "op/revertToSnapshot/out/snapshotType"));
    EXPECT_EQ(Elements(root + "snapshot/tree/")[0], Get(root + "snapshot/current"));

    std::string remove = Command(root, "removeSnapshot");
    // The list is written after Command has issued the op. The loop must not turn in between, or
    // the op could run without its list and be refused with -6, as the first row of the next test
    // shows.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (remove + "op/removeSnapshot/in/list/#1/snapshotUID").c_str(), 2));
    ASSERT_TRUE(RunUntil([&] { return Finished(remove); }));
    EXPECT_EQ("done", Get(remove + "status")) << Error(remove);
    EXPECT_EQ((std::vector<std::string>{"renamed"}), TreeNames());
    EXPECT_EQ(nullptr, vm->snapshotCmdPath);
    // Once a command ends, both locks must be open: the pending path and the busy marker.
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root.c_str()));
}

TEST_F(VMHSSnapshotOpsTest, RefusalsOfSingleOperations)
{
    struct Case {
        const char *op;
        // Nothing powers the VM off again, so the running rows have to come last. snapshotFork
        // appears in both states: off, it is refused for the state (-44) even though its clones
        // are missing too; running, the missing clones are what is refused (-6).
        bool running;
        const char *code;
        const char *text;  // part of the message, or ""
    } cases[] = {
        {"removeSnapshot", false, "-6", ""},
        {"snapshotFork", false, "-44", "only fork running"},
        {"startLogging", false, "-44", "only when the virtual machine is powered on"},
        {"revertToSnapshot", false, "-44", "Error restoring snapshot: "},  // no snapshot named
        {"snapshotFork", true, "-6", ""},
    };
    // An unknown snapshot: the prefix and the library's text, both from the catalogue.
    std::string unknown = Run("revertToSnapshot", {{"snapshotUID", "99"}});
    EXPECT_EQ("-44 Error restoring snapshot: A needed file was not found.", Error(unknown));
    for (const Case &c : cases) {
        if (c.running) {
            PowerOn();
        }
        std::string cmd = Run(c.op);
        EXPECT_EQ(c.code, Get(cmd + "status/error/errCode")) << c.op;
        std::string message = Get(cmd + "status/error/errMsg");
        // An empty text is found at position 0 of any string, so those rows check the code alone.
        EXPECT_NE(std::string::npos, message.find(c.text)) << c.op << ": " << message;
        EXPECT_EQ(std::string::npos, message.find("@&!*@*@")) << c.op << ": " << message;
        EXPECT_EQ(nullptr, vm->snapshotCmdPath) << c.op;
    }
}

TEST_F(VMHSSnapshotOpsTest, StunOnlyWhenTheStateDiffers)
{
    std::string cancel = Run("cancelCreateSnapshot");  // not running: nothing to do
    EXPECT_EQ("done", Get(cancel + "status"));
    PowerOn();
    // The VM already reports itself stunned, so the begin has nothing to change: it ends as "done"
    // and no command reaches the VM process.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (root + "rux/snapshot/stunned").c_str(), TRUE));
    std::string begin = Run("beginCreateSnapshot");
    EXPECT_EQ("done", Get(begin + "status"));
    EXPECT_TRUE(Elements(root + "rux/snapshot/cmd/").empty());
    // Here the wanted state differs, so an unstun is forwarded. Issue is used because nobody
    // answers it, and Run would wait for an end that never comes.
    Issue("cancelCreateSnapshot");
    EXPECT_EQ("unstun", Get(VMCommand() + "op"));
}

TEST_F(VMHSSnapshotOpsTest, ForwardedCommandsRelayProgressCancelAndResult)
{
    PowerOn();
    // Progress and cancel of goLive.
    std::string live = Issue("goLive");
    std::string vmCmd = VMCommand();
    ASSERT_EQ("goLive", Get(vmCmd + "op"));
    // A cancel is only a request. It is passed on to the VM process, which here finishes anyway,
    // and the client's command then ends as "done": the VM process's answer decides.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (live + "cancel").c_str(), TRUE));
    // Progress, result and error are reported through the op path, ending in op/goLive/, not
    // through the command element.
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, (vmCmd + "op/goLive/").c_str(), 40));
    ASSERT_TRUE(RunUntil([&] { return Get(live + "status/inProgress/percentDone") == "40"; }));
    EXPECT_TRUE(RunUntil([&] { return Get(vmCmd + "cancel") == "1"; }));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, (vmCmd + "op/goLive/").c_str()));
    ASSERT_TRUE(RunUntil([&] { return Finished(live); }));
    EXPECT_EQ("done", Get(live + "status"));
    // The host removes its element from the VM process's table after the end. Waiting for that
    // matters, since VMCommand expects exactly one element when the next command is forwarded.
    EXPECT_TRUE(RunUntil([&] { return Elements(root + "rux/snapshot/cmd/").empty(); }));

    // A take's uid comes back from the VM process.
    std::string take = Issue("createSnapshot", {{"displayName", "live"}, {"saveDeviceState", "1"}});
    vmCmd = VMCommand();
    // The op names differ between the two tables: createSnapshot is forwarded as take and
    // snapshotConsolidate as consolidate, with the inputs copied over.
    EXPECT_EQ("live", Get(vmCmd + "op/take/in/displayName"));
    EXPECT_EQ("1", Get(vmCmd + "op/take/in/saveDeviceState"));
    // The uid goes in before "done", because the end of the forwarded command is what makes the
    // host collect the result.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (vmCmd + "op/take/out/snapshotUID").c_str(), 5));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, (vmCmd + "op/take/").c_str()));
    ASSERT_TRUE(RunUntil([&] { return Finished(take); }));
    EXPECT_EQ("5", Get(take + "op/createSnapshot/out/snapshotUID"));

    // The VM process's error is the command's.
    std::string consolidate = Issue("snapshotConsolidate");
    EXPECT_EQ("1", Get(consolidate + "allowCancel"));
    vmCmd = VMCommand();
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetError(ctx, (vmCmd + "op/consolidate/").c_str(), -44, "%s", "boom"));
    ASSERT_TRUE(RunUntil([&] { return Finished(consolidate); }));
    EXPECT_EQ("-44 boom", Error(consolidate));
}

TEST_F(VMHSSnapshotOpsTest, ForkWritesTheClonesInElementOrder)
{
    PowerOn();
    std::string fork = NewCmd(root);
    std::string in = fork + "op/snapshotFork/in/";
    // The op key is written before its clones, so the transaction is needed to let the handler see
    // the command whole.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (fork + "op").c_str(), "snapshotFork"));
    // Written as #2 and then #1, so that the order of writing and the order of the elements
    // differ; the forwarded list must follow the elements, with b.rux first.
    for (const auto &[key, file] : std::vector<std::pair<std::string, std::string>>{
             {"#2", "/vms/c.rux"}, {"#1", "/vms/b.rux"}}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "clones/" + key + "/cfgFile").c_str(), file.c_str()));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return vm->snapshotCmdPath != NULL || Finished(fork); }));
    std::vector<std::string> clones = Elements(VMCommand() + "op/fork/in/clones/");
    // Streams the command's error, which tells a refused fork from one that lost a clone.
    ASSERT_EQ(2u, clones.size()) << Error(fork);
    EXPECT_EQ("/vms/b.rux", Get(clones[0] + "cfgFile"));
    EXPECT_EQ("/vms/c.rux", Get(clones[1] + "cfgFile"));
}

TEST_F(VMHSSnapshotOpsTest, APowerOffFailsAPendingTake)
{
    PowerOn();
    std::string take = Issue("createSnapshot");
    // The take must really be pending, otherwise the power-off below would have nothing to fail.
    ASSERT_NE(nullptr, vm->snapshotCmdPath);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "rux/execState/val").c_str(), "poweredOff"));
    // No VM process is left to answer, so the pending take is ended by this call itself; the error
    // is read without turning the loop.
    VMHSSnapshotAfterPowerOff(vm);
    EXPECT_EQ("-44", Get(take + "status/error/errCode"));
    EXPECT_NE(std::string::npos, Get(take + "status/error/errMsg").find("powered off before"));
    EXPECT_EQ(nullptr, vm->snapshotCmdPath);
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root.c_str()));
}

TEST_F(VMHSSnapshotOpsTest, ARunningVMsRevertWaitsForTheRealPowerOff)
{
    // Taken while the VM is off, so the snapshot holds no running state and the revert ends with
    // the VM powered off.
    ASSERT_EQ(1, Take("one"));
    // The test plays the power command: its handler is taken away.
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(vm->cmds, "cmd/##/op/powerOff"));
    PowerOn();
    std::string revert = Issue("revertToSnapshot", {{"snapshotUID", "1"}});
    std::string powerOff;
    // The revert issues its power-off as an ordinary command in the same table that holds the
    // revert, so it is picked out by its op.
    for (const std::string &cmd : Elements(root + "cmd/")) {
        if (Get(cmd + "op") == "powerOff") {
            powerOff = cmd;
        }
    }
    ASSERT_FALSE(powerOff.empty());
    EXPECT_EQ("hard", Get(powerOff + "op/powerOff/in/softOption"));
    EXPECT_EQ("0", Get(root + "rux/snapshot/powerOffActionEnabled"));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, (powerOff + "op/powerOff/").c_str()));
    // The revert drops the power-off element once it has read its "done"...
    ASSERT_TRUE(RunUntil([&] { return Get(powerOff + "op") != "powerOff"; }));
    EXPECT_FALSE(Finished(revert));  // ...which is not the VM's power-off

    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "rux/execState/val").c_str(), "poweredOff"));
    // The second half of the revert hangs on this call, made after the state has changed. The
    // restore may then take more turns of the loop, hence the wait.
    VMHSSnapshotAfterPowerOff(vm);
    ASSERT_TRUE(RunUntil([&] { return Finished(revert); }));
    EXPECT_EQ("done", Get(revert + "status")) << Error(revert);
    EXPECT_EQ("poweredOff", Get(revert + "op/revertToSnapshot/out/snapshotType"));
}

TEST_F(VMHSSnapshotOpsTest, OfflineConsolidateChainsItsFollowUpKey)
{
    // A client's key of two hexadecimal numbers: the command element goes once it is done,
    // and so does the follow-up (perhaps before a turn of the loop ends), so the chain and the
    // outcome show in the log.
    ombrix::test::LogCapture log;
    // The key reads as the hexadecimal numbers 1A and 2. The follow-up keeps the first and
    // replaces the second with "u" and a counter.
    std::string cmd = root + "cmd/##1A_2/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "snapshotConsolidate"));
    // Stops at the "u", because the counter's value depends on how many keys were made before.
    const std::string chained = "consolidating the powered-off VM through " + root + "cmd/##1A_u";
    // Both conditions are needed: the pending path is also NULL before the command starts, and the
    // log line appears while the follow-up is still to run.
    ASSERT_TRUE(RunUntil([&] { return log.contains(chained) && vm->snapshotCmdPath == NULL; }))
        << "pending: " << (vm->snapshotCmdPath != NULL ? vm->snapshotCmdPath : "none")
        << ", watched: " << (vm->snapshotWatchPath != NULL ? vm->snapshotWatchPath : "none")
        << ", commands:" << [&] {
               // Part of the failure message, so the table is listed only when the wait has
               // failed.
               std::string listed;
               for (const std::string &e : Elements(root + "cmd/")) {
                   listed += " " + e + " " + Get(e + "op") + " " + Get(e + "status");
               }
               return listed;
           }() << "\n" << log.text();
    EXPECT_FALSE(log.contains("failed")) << log.text();
}

TEST(VMHSSnapshotNewCmdPath, ChainsTwoHexNumbers)
{
    std::string a, b, c;
    ASSERT_EQ(DUDO_S_OK, VMHSSnapshotNewCmdPath(NULL, "/vm/#1/cmd/##1A_2/op/x/", &a));
    ASSERT_EQ(DUDO_S_OK, VMHSSnapshotNewCmdPath(NULL, "/vm/#1/cmd/##3_uF/op/x/", &b));
    // The result starts at "cmd/", relative to the VM: ##1A_2 becomes ##1A_u and a counter, and
    // ##3_uF becomes ##3_u and a counter, so an earlier "u" part is replaced and not extended.
    EXPECT_EQ(0u, a.find("cmd/##1A_u"));
    EXPECT_EQ(0u, b.find("cmd/##3_u"));
    // "cmd/##1A_u" has 10 characters and "cmd/##3_u" has 9, so what is compared starts at the
    // counter.
    EXPECT_NE(a.substr(10), b.substr(9));  // the counter moved on
}

TEST_F(VMHSSnapshotOpsTest, SetMRUKeepsIndexesInsideTheList)
{
    Take("one");
    Take("two");
    struct Item {
        const char *index, *uid;
    };
    // Sends the whole list in one transaction. The checks inside are EXPECTs because an ASSERT
    // returns without a value, which a lambda returning a string cannot do.
    auto setMRU = [&](const char *maxItems, const std::vector<Item> &items) {
        std::string cmd = NewCmd(root);
        std::string in = cmd + "op/snapshotSetMRU/in/";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "snapshotSetMRU"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "maxItems").c_str(), maxItems));
        int key = 1;
        for (const Item &item : items) {
            // Element keys count 1, 2, 3 in the order given and are independent of the index each
            // item asks for.
            std::string e = in + "item/#" + std::to_string(key++) + "/";
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (e + "index").c_str(), item.index));
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (e + "snapshotUID").c_str(), item.uid));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
        return cmd;
    };
    // With maxItems 2 the valid indexes are 0 and 1. The item for index 5 is dropped without
    // failing the command, which leaves uid 2 and then uid 1.
    std::string ok = setMRU("2", {{"0", "2"}, {"1", "1"}, {"5", "2"}});
    EXPECT_EQ("done", Get(ok + "status")) << Error(ok);
    EXPECT_EQ("2", Get(root + "snapshot/mru/maxItems"));
    std::vector<std::string> items = Elements(root + "snapshot/mru/item/");
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("2", Get(items[0] + "snapshotUID"));
    EXPECT_EQ("1", Get(items[1] + "snapshotUID"));
    for (const char *bad : {"-1", "2000000000"}) {
        // No items are passed, so the refusal can only be about maxItems.
        std::string cmd = setMRU(bad, {});
        EXPECT_EQ("-6", Get(cmd + "status/error/errCode")) << bad;
    }
}

TEST_F(VMHSSnapshotOpsTest, CloneMakesAVMAndAFailedOneLeavesNoFolder)
{
    Take("one");
    std::string target = home.dir().path() + "/vms/clone/c.rux";
    std::string ok = Run("snapshotClone", {{"newCfgFilename", target}, {"snapshotUID", "1"},
                                           {"createDir", "1"}, {"newDisplayname", "c"}});
    EXPECT_EQ("done", Get(ok + "status")) << Error(ok);
    EXPECT_TRUE(File_Exists(target.c_str()));

    std::string failed = home.dir().path() + "/vms/gone/g.rux";
    // Uid 99 does not exist, so the clone fails although its folder was asked for; the checks
    // below want the folder gone again.
    std::string bad = Run("snapshotClone", {{"newCfgFilename", failed}, {"snapshotUID", "99"},
                                            {"createDir", "1"}});
    EXPECT_EQ("-44", Get(bad + "status/error/errCode"));
    EXPECT_EQ(0u, Get(bad + "status/error/errMsg").find("Cloning failed: "))
        << Get(bad + "status/error/errMsg");
    EXPECT_EQ(std::string::npos, Get(bad + "status/error/errMsg").find("@&!*@*@"));
    EXPECT_FALSE(File_Exists((home.dir().path() + "/vms/gone").c_str()));

    // Without a target file the command is refused as a bad input (-6), not as a failed clone
    // (-44).
    std::string none = Run("snapshotClone", {{"snapshotUID", "1"}});
    EXPECT_EQ("-6", Get(none + "status/error/errCode"));
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root.c_str()));
}

TEST_F(VMHSSnapshotOpsTest, MaintenanceRefusalsAndEmptyResults)
{
    // The VM has never been suspended, so there is no picture to give: that counts as success with
    // an empty result, while asking by snapshot is refused with -55.
    std::string shot = Run("getScreenshot", {{"type", "suspend"}});
    EXPECT_EQ("done", Get(shot + "status")) << Error(shot);
    EXPECT_TRUE(Elements(shot + "op/getScreenshot/out/").empty());
    std::string bySnapshot = Run("getScreenshot", {{"type", "snapshot"}});
    EXPECT_EQ("-55", Get(bySnapshot + "status/error/errCode"));
    std::string badType = Run("supplyMissingFile", {{"fileType", "unknown"}});
    EXPECT_EQ("-6", Get(badType + "status/error/errCode"));
    std::string check = Run("checkMissingFiles");
    EXPECT_EQ("done", Get(check + "status")) << Error(check);
}

// A restricted start offers none of the maintenance ops: a command naming one runs nothing.
class VMHSSnapshotOpsRestrictedTest : public VMHSSnapshotOpsTest {
protected:
    void SetUp() override { StartWithVM(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED); }
};

TEST_F(VMHSSnapshotOpsRestrictedTest, NoMaintenanceOpIsOffered)
{
    for (const char *op : {"getScreenshot", "checkMissingFiles", "supplyMissingFile",
                           "snapshotSetMRU", "poweredOffConsolidate", "snapshotClone"}) {
        // Issued without waiting, since a command that nothing handles never ends.
        std::string cmd = Command(root, op, {});
        // The snapshot ops beside them are offered: one ends after the maintenance op's write.
        std::string marker = Run("cancelCreateSnapshot");
        // The marker's status proves the loop has turned since the first write, so an empty status
        // on the maintenance op means it was ignored and not merely late.
        EXPECT_NE("", Get(marker + "status")) << op;
        EXPECT_EQ("", Get(cmd + "status")) << op;
    }
}

TEST_F(VMHSSnapshotOpsTest, AnOlderVMShowsItsUndoPointState)
{
    // Configuration version 7: undo points instead of snapshots; a suspend file beside it.
    std::string old = home.dir().write("vms/u/u.rux", "config.version = \"7\"\n");
    // The configuration does not mention this file; it is found by sitting beside u.rux under the
    // same base name.
    home.dir().write("vms/u/u.vmss", "suspended");
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, old.c_str(), 0, 0, NULL, buf));
    std::string undoRoot = buf;
    // Read without turning the loop, so managing the VM must already have published its state.
    EXPECT_EQ("suspended", Get(undoRoot + "rux/execState/val"));
    EXPECT_EQ("0", Get(undoRoot + "rux/caps/hasIndependentDisks"));
    EXPECT_TRUE(Elements(undoRoot + "rux/chkptState/val/item/").empty());
    EXPECT_TRUE(Elements(undoRoot + "snapshot/tree/").empty());
}

TEST_F(VMHSSnapshotOpsTest, DefragmentationOfASnapshotVMChecksItsInputsFirst)
{
    struct Case {
        // The literal "root" stands for a path known only after SetUp; an empty one means the disk
        // belongs to no VM.
        const char *vmPath;  // "root": this VM's root
        const char *node;
        bool running;
        // True when the snapshot side has answered the command itself, here with an error; false
        // leaves the command without a status for the disk code to carry on.
        bool handled;
        const char *code;
    } cases[] = {
        {"", "scsi0:0", false, false, ""},  // no VM: the disk command goes on alone
        {"root", "", false, true, "-6"},
        {"root", "scsi0:0", true, true, "-43"},
    };
    for (const Case &c : cases) {
        if (c.running) {
            PowerOn();
        }
        std::string vmPath = std::string(c.vmPath) == "root" ? root : c.vmPath;
        // The command sits in the host's disk table, not in the VM's; the VM is named only by the
        // vmPath input.
        std::string cmd = NewCmd(hostRoot + "util/disk/");
        std::string op = cmd + "op/defragmentDisk/";
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "defragmentDisk"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "in/vmPath").c_str(), vmPath.c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (op + "in/node").c_str(), c.node));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        // Called directly with no turn of the loop, so the error read below comes from this call.
        EXPECT_EQ(c.handled, (bool)VMHSSnapshotDefragment(ctx, op.c_str())) << c.node;
        if (c.handled) {
            EXPECT_EQ(c.code, Get(cmd + "status/error/errCode")) << c.node;
        }
    }
}

}  // namespace
