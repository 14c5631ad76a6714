// Roaming sessions over real disk chains: a master on a "device" folder, its shadow in a
// cache folder of its own, sparse disks made by qemu-img and read back by qemu-io.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "dictionary.h"
#include "file.h"
#include "logCapture.h"
#include "preference.h"
#include "roamingSession.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;
using snaptest::Quote;
using snaptest::TypeOf;

namespace {

using snaptest::QemuReads;
using snaptest::QemuWrite;

std::string Key(const std::string &path, const char *key)
{
    Dictionary *dict = Dictionary_Create();
    std::string value = "<none>";
    if (Dictionary_Load(dict, path.c_str(), 0)) {
        char *v = Dict_GetString(dict, NULL, "%s", key);
        if (v != NULL) {
            value = v;
            free(v);
        }
    }
    Dictionary_Free(dict);
    return value;
}

// A roaming VM with one disk (pattern 1 at 0) and an NVRAM file on the device.
class RoamingSession : public ::testing::Test {
protected:
    // The cache preference has to be set before a test opens the VM, or the shadow would not land
    // under cache_. The disk is made with a bare name from inside the device folder. The call to
    // extra() reaches a derived fixture's version because SetUp runs after construction; in the
    // constructor it would get the base version.
    void SetUp() override
    {
        Snapshot_Init(FALSE);
        Preference_Init();
        Preference_SetFromString(("pref.roamingVM.cacheDir=" + cache_.path()).c_str(), TRUE);
        RunTool("cd " + Quote(device_.path()) +
                " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse vm.vmdk 1M");
        QemuWrite(disk(), 1, "0");
        device_.write("nvram", "firmware");
        master_ = device_.write("vm.rux",
                                "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n"
                                "roamingVM.cacheId = \"c1\"\ndisplayName = \"roamer\"\n"
                                "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n" +
                                    extra());
    }
    void TearDown() override
    {
        // The info goes before Snapshot_Exit, so nothing of the session outlives the library's own
        // teardown.
        Snapshot_FreeRoamingVMInfo(info_);
        Snapshot_Exit();
    }
    virtual std::string extra() const { return ""; }

    std::string disk() const { return device_.file("vm.vmdk"); }
    // The folder c1 is the roamingVM.cacheId that SetUp writes into the master, so the two must be
    // changed together.
    std::string shadowFile(const std::string &name) const { return cache_.file("c1/" + name); }
    std::string shadow() const { return shadowFile("vm.rux"); }
    void shadowFileWrite(const std::string &name, const std::string &text) const
    {
        cache_.write("c1/" + name, text);
    }

    // Replaces info_ with a fresh reading of the files on disk. The first call frees a NULL info_.
    // It returns nothing, like the other helpers that assert, because ASSERT_* can only be used in
    // a void function; the result is left in info_.
    void open()
    {
        Snapshot_FreeRoamingVMInfo(info_);
        info_ = NULL;
        ASSERT_EQ(0u, TypeOf(Snapshot_InitRoamingVMCache(master_.c_str(), FALSE, &info_)));
        ASSERT_NE(nullptr, info_);
    }
    // Opens first, so that info_ reflects what an earlier commit or discard left on disk, then
    // raises the shadow to level 4. Tests call it again after a commit to begin another session.
    void shadowAll()
    {
        open();
        ASSERT_EQ(0u, TypeOf(Snapshot_SessionShadow(info_, 4, NULL, NULL)));
    }
    // Changes the shadow's file by loading it, setting the key and writing it all back; info_ is
    // not touched. Tests go on to commit without calling open() again, so they count on the
    // library picking up the new value from the file.
    void setShadowKey(const char *key, const char *value)
    {
        Dictionary *dict = Dictionary_Create();
        ASSERT_TRUE(Dictionary_Load(dict, shadow().c_str(), 0));
        Dict_SetString(dict, value, "%s", key);
        ASSERT_TRUE(Dictionary_Write(dict, shadow().c_str()));
        Dictionary_Free(dict);
    }
    // Sets the syncing mark in the master's session list for the session that info_ is bound to,
    // so a session must have been shadowed first. Nothing is merged here. Tests that want info_ to
    // notice the mark call open() afterwards.
    void markSyncing()
    {
        RoamingVMSessionList *list = SessionListRead(master_.c_str());
        ASSERT_NE(nullptr, list);
        SessionListSetSyncing(list, info_, TRUE);
        ASSERT_TRUE(SessionListWrite(list, info_));
        SessionListFree(list);
    }
    // Counts the sessions listed in the master. An unreadable list gives -1, so it cannot be
    // mistaken for a list that is empty.
    int sessions() const
    {
        RoamingVMSessionList *list = SessionListRead(master_.c_str());
        int n = list != NULL ? list->numValid : -1;
        SessionListFree(list);
        return n;
    }

    TempDir device_;
    TempDir cache_;
    std::string master_;
    // Owned by the fixture: open() frees the previous one and TearDown the last.
    RoamingVMInfo *info_ = NULL;
};

TEST_F(RoamingSession, AnUnlockedVMIsShadowedFromNothingToEverythingInOneCall)
{
    std::vector<int> percents;
    open();
    // The lambda captures nothing, so that it can convert to a plain function pointer; the vector
    // travels through the callback's void pointer instead.
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionShadow(
                      info_, 4, [](void *d, int p) { ((std::vector<int> *)d)->push_back(p); },
                      &percents)));
    EXPECT_EQ(4u, Snapshot_RoamingVMGetShadowLevel(info_));
    EXPECT_EQ(4u, Snapshot_RoamingVMGetEffectiveShadowLevel(info_));
    EXPECT_EQ("TRUE", Key(shadow(), "roamingVM.shadow"));
    EXPECT_EQ("4", Key(shadow(), "roamingVM.shadowLevel"));
    EXPECT_EQ(master_, Key(shadow(), "roamingVM.parent"));
    EXPECT_EQ(std::string(info_->sessionId), Key(shadow(), "roamingVM.sessionID"));
    // The shadow lives in another folder, so its fileName is the full path of the master's disk,
    // while masterFileName keeps the name just as the master wrote it. A commit needs that short
    // name to leave the master's entry relative.
    EXPECT_EQ(disk(), Key(shadow(), "ide0:0.fileName"));
    EXPECT_EQ("vm.vmdk", Key(shadow(), "ide0:0.masterFileName"));
    EXPECT_EQ("vm.cache.vmdk", Key(shadow(), "ide0:0.rcFileName"));
    EXPECT_EQ("vm.change.vmdk", Key(shadow(), "ide0:0.wcFileName"));
    // The session list belongs to the master alone; a copy in the shadow would go stale.
    EXPECT_EQ("<none>", Key(shadow(), "roamingVM.session.count"));
    // The chain reads from the top link down to the base: new writes land in the change disk, then
    // come the cache and the master's disk.
    EXPECT_EQ("vm.change.vmdk > vm.cache.vmdk > vm.vmdk",
              snaptest::QemuChain(shadowFile("vm.change.vmdk")));
    EXPECT_EQ("firmware", ReadFile(shadowFile("nvram")));
    EXPECT_EQ(1, sessions());
    EXPECT_EQ(0, info_->sessionIndex);
    EXPECT_FALSE(percents.empty());

    // Opened again, the record binds to the same session.
    open();
    EXPECT_EQ(4u, Snapshot_RoamingVMGetShadowLevel(info_));
    EXPECT_EQ(0, info_->sessionIndex);
    EXPECT_EQ(0u, TypeOf(Snapshot_ValidateRoamingVMSessions(info_)));
}

TEST_F(RoamingSession, ACommitWithRoomLeavesThePendingLinkOnTheDeviceAndEndsTheSession)
{
    shadowAll();
    // Pattern 9 goes to 64k, away from pattern 1 at 0, so the data of the session and of the base
    // can be told apart in the checks below.
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    shadowFileWrite("nvram", "changed firmware");
    setShadowKey("displayName", "renamed");
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));

    EXPECT_EQ("vm-pending000.vmdk > vm.vmdk",
              snaptest::QemuChain(device_.file("vm-pending000.vmdk")));
    // The link holds the session's 9 at 64k itself and reads the 1 at 0 through the base.
    EXPECT_TRUE(QemuReads(device_.file("vm-pending000.vmdk"), 9, "64k"));
    EXPECT_TRUE(QemuReads(device_.file("vm-pending000.vmdk"), 1, "0"));
    EXPECT_TRUE(QemuReads(disk(), 0, "64k"));  // the base is untouched
    EXPECT_EQ("vm-pending000.vmdk", Key(master_, "ide0:0.fileName"));
    EXPECT_EQ("renamed", Key(master_, "displayName"));
    EXPECT_EQ("changed firmware", ReadFile(device_.file("nvram")));
    std::string text = ReadFile(master_);
    // The raw text is searched and not single keys, so that a leftover under a device prefix such
    // as ide0:0. is found too.
    for (const char *gone : {"roamingVM.shadow", "roamingVM.parent", "roamingVM.sessionID",
                             "rcFileName", "wcFileName", "masterFileName"}) {
        EXPECT_EQ(std::string::npos, text.find(gone)) << gone;
    }
    EXPECT_NE(std::string::npos, text.find("roamingVM.lastFullSynchTime"));
    EXPECT_EQ(0, sessions());
    EXPECT_EQ(0u, Snapshot_RoamingVMGetShadowLevel(info_));
    // The shadow's configuration stays after the commit, now at level 0, while both cache disks
    // are gone. The next shadowAll() starts from there.
    EXPECT_EQ("0", Key(shadow(), "roamingVM.shadowLevel"));
    EXPECT_FALSE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(shadowFile("vm.cache.vmdk").c_str()));

    // A second session stacks its pending link on the first; combining them all leaves the
    // base disk alone on the device with every write.
    shadowAll();
    // The master's disk is now vm-pending000.vmdk, and the cache names follow from it: hence
    // vm-pending000.change.vmdk and not vm.change.vmdk.
    QemuWrite(shadowFile("vm-pending000.change.vmdk"), 5, "128k");
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    EXPECT_EQ("vm-pending001.vmdk", Key(master_, "ide0:0.fileName"));
    EXPECT_EQ("vm-pending001.vmdk > vm-pending000.vmdk > vm.vmdk",
              snaptest::QemuChain(device_.file("vm-pending001.vmdk")));
    // Combining works through an open session, so a third one is started, with no writes of its
    // own; the call also ends it, as the count of 0 below shows.
    shadowAll();
    ASSERT_EQ(0u, TypeOf(Snapshot_CombinePendingDisks(info_, NULL, NULL)));
    EXPECT_EQ("vm.vmdk", Key(master_, "ide0:0.fileName"));
    EXPECT_FALSE(File_Exists(device_.file("vm-pending000.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(device_.file("vm-pending001.vmdk").c_str()));
    EXPECT_TRUE(QemuReads(disk(), 1, "0"));
    EXPECT_TRUE(QemuReads(disk(), 9, "64k"));
    EXPECT_TRUE(QemuReads(disk(), 5, "128k"));
    EXPECT_EQ(0, sessions());
}

TEST_F(RoamingSession, WithoutBackgroundSyncTheCachesGoStraightIntoTheMasterDisk)
{
    shadowAll();
    // The switch is set in the shadow after shadowing and before the commit that reads it. Without
    // it the commit would leave a pending link, as in the test above.
    setShadowKey("roamingVM.useBackgroundSync", "FALSE");
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    EXPECT_EQ("vm.vmdk", Key(master_, "ide0:0.fileName"));
    EXPECT_TRUE(QemuReads(disk(), 9, "64k"));
    EXPECT_TRUE(QemuReads(disk(), 1, "0"));
    EXPECT_FALSE(File_Exists(device_.file("vm-pending000.vmdk").c_str()));
}

TEST_F(RoamingSession, APartialCommitWritesBackAndTheSessionGoesOn)
{
    shadowAll();
    // The configuration alone first.
    setShadowKey("displayName", "renamed");
    // FALSE leaves the disks out: only the configuration is written back, and the session stays
    // listed in the master. The later call with TRUE takes the disks as well.
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommitPartial(info_, FALSE, NULL, NULL)));
    EXPECT_EQ("renamed", Key(master_, "displayName"));
    EXPECT_EQ(1, sessions());
    setShadowKey("roamingVM.useBackgroundSync", "FALSE");
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommitPartial(info_, TRUE, NULL, NULL)));
    EXPECT_TRUE(QemuReads(disk(), 9, "64k"));
    EXPECT_EQ(4u, Snapshot_RoamingVMGetShadowLevel(info_));
    EXPECT_EQ(1, sessions());
    // The syncing mark has to be cleared once a partial commit is done, or the session could only
    // go on through a recovery.
    EXPECT_FALSE(Snapshot_RoamingVMNeedsRecovery(info_));
    // New, empty caches: the session writes on top of what the master holds now.
    EXPECT_EQ("vm.change.vmdk > vm.cache.vmdk > vm.vmdk",
              snaptest::QemuChain(shadowFile("vm.change.vmdk")));
    // The caches are new, so the 9 read here comes from the master's disk underneath them.
    EXPECT_TRUE(QemuReads(shadowFile("vm.change.vmdk"), 9, "64k"));
    QemuWrite(shadowFile("vm.change.vmdk"), 4, "128k");
    // Background sync is still off in the shadow, so pattern 4 is expected in the base disk itself
    // and not in a pending link.
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    EXPECT_TRUE(QemuReads(disk(), 4, "128k"));
    EXPECT_EQ(0, sessions());
}

TEST_F(RoamingSession, ADiscardThrowsTheSessionAwayAndLeavesTheMasterAsItWas)
{
    // For this split format vm.vmdk is the small text descriptor, while the data sits in
    // vm-s001.vmdk. A comparison of the descriptor also covers the content ID that links above it
    // refer to.
    std::string before = ReadFile(disk());
    shadowAll();
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "0");
    setShadowKey("displayName", "renamed");
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionDiscard(info_)));
    EXPECT_EQ(before, ReadFile(disk()));
    // The new name was written to the shadow alone, so a discard must leave the master with
    // "roamer".
    EXPECT_EQ("roamer", Key(master_, "displayName"));
    EXPECT_EQ(0, sessions());
    EXPECT_FALSE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(shadowFile("vm.cache.vmdk").c_str()));
    EXPECT_EQ(0u, Snapshot_RoamingVMGetShadowLevel(info_));
}

TEST_F(RoamingSession, AnInterruptedWriteBackIsFinishedByTheNextCommitOnly)
{
    shadowAll();
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    markSyncing();  // a write-back that stopped after marking the session
    open();
    EXPECT_TRUE(Snapshot_RoamingVMNeedsRecovery(info_));
    // Part of the data may already be in the master once a session is marked as syncing. Dropping
    // the caches could then leave a half-written disk, so a discard and even a partial commit of
    // the configuration are refused until a full commit has finished the work.
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_SessionDiscard(info_)));
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_SessionCommitPartial(info_, FALSE, NULL, NULL)));
    EXPECT_TRUE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    EXPECT_FALSE(Snapshot_RoamingVMNeedsRecovery(info_));
    // The disk is looked up through the master's fileName, which may be a pending link by now. The
    // name is relative, so it is joined to the device folder.
    EXPECT_TRUE(QemuReads(device_.file(Key(master_, "ide0:0.fileName")), 9, "64k"));
    EXPECT_EQ(0, sessions());
}

TEST_F(RoamingSession, ARecoveryNeverReportsUnmergedDataAsWrittenBack)
{
    shadowAll();
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    markSyncing();
    open();
    ASSERT_TRUE(Snapshot_RoamingVMNeedsRecovery(info_));
    // The master disk cannot be read: the write-back fails and everything stays for later.
    RunTool("mv " + Quote(device_.file("vm-s001.vmdk")) + " " + Quote(device_.file("away")));
    EXPECT_EQ(SNAPSHOTERR_MASTERWRITE, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    // After the failure the mark, the session, the change disk and the master's fileName must all
    // still be there, since a later commit needs them to try again.
    EXPECT_TRUE(Snapshot_RoamingVMNeedsRecovery(info_));
    EXPECT_EQ(1, sessions());
    EXPECT_TRUE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    EXPECT_EQ("vm.vmdk", Key(master_, "ide0:0.fileName"));
    RunTool("mv " + Quote(device_.file("away")) + " " + Quote(device_.file("vm-s001.vmdk")));

    // A disk whose write cache an earlier attempt already combined counts as written back.
    setShadowKey("roamingVM.useBackgroundSync", "FALSE");
    Dictionary *dict = Dictionary_Create();
    ASSERT_TRUE(Dictionary_Load(dict, shadow().c_str(), 0));
    // Calling the combine step directly merges the caches of this one disk and removes its change
    // file, but does not end the session. That is the state of an attempt that stopped between the
    // merge and the clean-up.
    EXPECT_TRUE(DiskCbCombineSync(info_, dict, "ide0:0", disk().c_str(), NULL));
    Dictionary_Free(dict);
    ASSERT_FALSE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    open();
    // The syncing mark is still in the master's list, so a missing write cache alone does not end
    // the recovery. The commit below has to accept the disk as done and finish the rest.
    ASSERT_TRUE(Snapshot_RoamingVMNeedsRecovery(info_));
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionCommit(info_, NULL, NULL)));
    EXPECT_FALSE(Snapshot_RoamingVMNeedsRecovery(info_));
    EXPECT_TRUE(QemuReads(disk(), 9, "64k"));
    EXPECT_EQ(0, sessions());
}

TEST_F(RoamingSession, CombiningPendingDisksReportsAFailedWriteBack)
{
    shadowAll();
    QemuWrite(shadowFile("vm.change.vmdk"), 9, "64k");
    RunTool("mv " + Quote(device_.file("vm-s001.vmdk")) + " " + Quote(device_.file("away")));
    // The session is not marked as syncing here, so this covers a first write-back that fails. The
    // session and its change disk stay, and the data at 64k is not lost.
    EXPECT_EQ(SNAPSHOTERR_MASTERWRITE, TypeOf(Snapshot_CombinePendingDisks(info_, NULL, NULL)));
    EXPECT_EQ("<none>", Key(shadow(), "roamingVM.useBackgroundSync"));  // put back as it was
    EXPECT_TRUE(File_Exists(shadowFile("vm.change.vmdk").c_str()));
    EXPECT_EQ(1, sessions());
}

TEST_F(RoamingSession, RefusedRequestsChangeNothing)
{
    shadowAll();
    // Both configurations are kept as whole texts, so that the comparison at the end catches a
    // change to whichever key.
    std::string master = ReadFile(master_);
    std::string shadowText = ReadFile(shadow());
    struct Case {
        const char *what;
        // The flags are in the order in which RoamingVMShadowMerge takes them.
        Bool commit, unshadow, disks;
    } merges[] = {
        {"unshadow without disks", TRUE, TRUE, FALSE},
        {"neither commit nor unshadow", FALSE, FALSE, TRUE},
    };
    for (const Case &c : merges) {
        EXPECT_EQ(SNAPSHOTERR_INVAL,
                  TypeOf(RoamingVMShadowMerge(info_, c.commit, c.unshadow, c.disks, NULL)))
            << c.what;
    }
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(SnapshotSessionCommitInternal(info_, TRUE, FALSE, NULL)));
    // A master path not yet confirmed: at most level 1, so no partial commit of disks.
    info_->masterPathChecked = FALSE;
    // The capture has to exist before the call whose message it is to hold.
    LogCapture log;
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_SessionCommitPartial(info_, TRUE, NULL, NULL)));
    EXPECT_TRUE(log.contains("roaming VM not ready"));
    EXPECT_EQ(master, ReadFile(master_));
    EXPECT_EQ(shadowText, ReadFile(shadow()));
}

TEST_F(RoamingSession, StateFilesReplaceTheMastersOnlyOnceTheyAreAllCopied)
{
    shadowAll();
    shadowFileWrite("nvram", "new firmware");
    // The temporary copy cannot be made: the master keeps its file.
    RunTool("mkdir " + Quote(device_.file("nvram.roamcopy")));
    SnapshotStringList *names = RoamingVMListStateFiles(info_, NULL, FALSE, FALSE);
    // The list was built without a dictionary, so the NVRAM name is added by hand. The head is
    // passed by address, as adding may change it.
    SnapshotStringListAdd(&names, "nvram");
    EXPECT_NE(0u, TypeOf(RoamingVMCopyFile(info_->shadowDir, info_->masterDir, names, TRUE, NULL)));
    EXPECT_EQ("firmware", ReadFile(device_.file("nvram")));
    RunTool("rmdir " + Quote(device_.file("nvram.roamcopy")));
    // The same list is used again once the obstacle is gone, which shows that the failed attempt
    // did not spoil the source or the list.
    EXPECT_EQ(0u, TypeOf(RoamingVMCopyFile(info_->shadowDir, info_->masterDir, names, TRUE, NULL)));
    EXPECT_EQ("new firmware", ReadFile(device_.file("nvram")));
    Snapshot_FreeStringList(names);

    // An NVRAM name that would reach out of the folders is not a state file.
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, "../outside", "nvram");
    names = RoamingVMListStateFiles(info_, dict, TRUE, FALSE);
    EXPECT_FALSE(SnapshotStringListContains(names, "../outside"));
    // Only the bad name is left out; the other state files, such as vm.vmss, are still listed.
    EXPECT_TRUE(SnapshotStringListContains(names, "vm.vmss"));
    Snapshot_FreeStringList(names);
    Dictionary_Free(dict);
}

// A master from the device that names caches outside the shadow directory.
class RoamingSessionHostile : public RoamingSession {
protected:
    std::string extra() const override
    {
        // Seen from the shadow folder c1, ../victim.vmdk is a file in the cache root, where the
        // test puts a real disk. The second name is an absolute path.
        return "ide0:0.wcFileName = \"../victim.vmdk\"\nide0:0.rcFileName = \"/victim.vmdk\"\n";
    }
};

TEST_F(RoamingSessionHostile, CacheNamesNeverReachOutOfTheShadowDirectory)
{
    RunTool("cd " + Quote(cache_.path()) +
            " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse victim.vmdk 1M");
    open();
    ASSERT_EQ(0u, TypeOf(Snapshot_SessionShadow(info_, 2, NULL, NULL)));
    // This must hold for the test to mean anything: the shadow carries the name unchanged, so the
    // discard really meets it and has to turn it down itself.
    ASSERT_EQ("../victim.vmdk", Key(shadow(), "ide0:0.wcFileName"));
    EXPECT_EQ(0u, TypeOf(Snapshot_SessionDiscard(info_)));
    EXPECT_TRUE(File_Exists(cache_.file("victim.vmdk").c_str()));
    // A split disk has a descriptor and an extent, and both have to survive.
    EXPECT_TRUE(File_Exists(cache_.file("victim-s001.vmdk").c_str()));
}

// The name is the disk's stem plus -pending and the first free number of three digits. An existing
// number is stripped first: vm-pending007.vmdk gives the stem vm, and as 000 is free the result is
// vm-pending000.vmdk. The letters in vm-pendingabc are no number and so stay part of the stem. A
// path without an extension gives NULL.
TEST(RoamingSessionNames, PendingLinkNames)
{
    TempDir dir;
    // An empty file is enough to take a name, so taken.vmdk moves on to 001.
    dir.write("taken-pending000.vmdk", "");
    struct Case {
        std::string disk;
        std::string expected;  // empty: none
    } cases[] = {
        {dir.file("vm.vmdk"), dir.file("vm-pending000.vmdk")},
        {dir.file("vm-pending007.vmdk"), dir.file("vm-pending000.vmdk")},
        {dir.file("taken.vmdk"), dir.file("taken-pending001.vmdk")},
        {dir.file("vm-pendingabc.vmdk"), dir.file("vm-pendingabc-pending000.vmdk")},
        {dir.file("noextension"), ""},
    };
    for (const Case &c : cases) {
        char *name = RoamingVMPendingName(c.disk.c_str());
        EXPECT_EQ(c.expected, name != NULL ? name : "") << c.disk;
        free(name);
    }
    // Takes the numbers 000 to 099, after which no name is left and the result is NULL instead of
    // a fourth digit or a name in use.
    for (int i = 0; i < 100; i++) {
        char n[64];
        snprintf(n, sizeof n, "full-pending%03d.vmdk", i);
        dir.write(n, "");
    }
    EXPECT_EQ(nullptr, RoamingVMPendingName(dir.file("full.vmdk").c_str()));
}

}  // namespace
