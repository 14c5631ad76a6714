/*
 * Checks how a roaming VM is opened, bound to its shadow, repaired and cleared, using small
 * configuration files in temporary folders. Roaming points the cache preference at its own cache
 * folder and writes the master and, where a test wants one, the shadow; this has to happen before
 * the library opens either. The library finds the shadow through the master's cache id, and the
 * master through the parent path in the shadow. Results are read from the returned info, which
 * InfoFree releases, or from the files as they stand afterwards. Disk contents play no part here.
 */
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "preference.h"
#include "roamingVM.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;
using snaptest::TypeOf;

namespace {

// A master on a "device" folder and a cache root of its own.
struct Roaming {
    TempDir device;
    TempDir cache;
    // Both folders are declared above and so exist by now. The preference is shared by the whole
    // process, so the Roaming made last decides where caches are looked up; the loops below
    // therefore make a new one for each case.
    Roaming()
    {
        Preference_Init();
        Preference_SetFromString(("pref.roamingVM.cacheDir=" + cache.path()).c_str(), TRUE);
    }
    // The name vm.rux is fixed, so one Roaming has one master and a second call would replace it.
    // The full path is returned.
    std::string master(const std::string &lines) const
    {
        return device.write("vm.rux",
                            "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n" + lines);
    }
    // Creates the folder first, as the file is written inside it. The parent line names the
    // master's path whether or not that file exists, which lets a test set up a shadow whose
    // master is gone.
    std::string shadow(const std::string &cacheId, const std::string &lines) const
    {
        ombrix::test::RunTool("mkdir -p '" + cache.file(cacheId) + "'");
        return cache.write(cacheId + "/vm.rux",
                           "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n"
                           "roamingVM.shadow = \"TRUE\"\nroamingVM.parent = \"" +
                               device.file("vm.rux") + "\"\n" + lines);
    }
};

// Frees the info when the scope ends, also when an ASSERT leaves the test early. A refused open
// leaves info at NULL. It must not be copied, since both copies would free the same info.
struct InfoFree {
    RoamingVMInfo *info = NULL;
    ~InfoFree() { Snapshot_FreeRoamingVMInfo(info); }
};

std::string Session(int i, const std::string &id, const std::string &host, bool syncing)
{
    std::string p = "roamingVM.session." + std::to_string(i);
    std::string out = p + ".host = \"" + host + "\"\n" + p + ".syncing = \"" +
                      (syncing ? "TRUE" : "FALSE") + "\"\n";
    return id.empty() ? out : out + p + ".id = \"" + id + "\"\n";
}

// A foreign session blocks the open, and one that is syncing outranks a plain conflict even when
// it comes second in the list. The own session is matched by the id in the shadow: "me" is found
// at entry 0 although its host is just "h". A shadow at level 3 whose session the master does not
// list is a conflict, and level 5 is out of range.
TEST(RoamingVM, OpeningBindsToTheShadowOrRefusesConflictingSessions)
{
    struct Case {
        const char *what;
        std::string sessions;
        std::string shadowLines;  // empty: no shadow
        uint32 expected;
        // The entry of the master's list that the open is bound to, or -1 for none.
        int32 index;
    } cases[] = {
        {"no sessions", "roamingVM.session.count = \"0\"\n", "", 0, -1},
        {"another host", "roamingVM.session.count = \"1\"\n" + Session(0, "x", "far", false), "",
         SNAPSHOTERR_SESSCONFLICT, -1},
        {"another host syncing",
         "roamingVM.session.count = \"2\"\n" + Session(0, "x", "far", false) +
             Session(1, "y", "far", true),
         "", SNAPSHOTERR_SYNCINPROGRESS, -1},
        {"own session", "roamingVM.session.count = \"1\"\n" + Session(0, "me", "h", false),
         "roamingVM.shadowLevel = \"3\"\nroamingVM.sessionID = \"me\"\n", 0, 0},
        {"level 3 without a session", "roamingVM.session.count = \"0\"\n",
         "roamingVM.shadowLevel = \"3\"\nroamingVM.sessionID = \"me\"\n", SNAPSHOTERR_CACHECONFLICT,
         -1},
        {"invalid level", "", "roamingVM.shadowLevel = \"5\"\n", SNAPSHOTERR_SHADOWCORRUPT, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Roaming r;
        std::string master = r.master("roamingVM.cacheId = \"c1\"\n" + c.sessions);
        if (!c.shadowLines.empty()) {
            r.shadow("c1", c.shadowLines);
        }
        InfoFree f;
        EXPECT_EQ(c.expected, TypeOf(Snapshot_InitRoamingVMCache(master.c_str(), FALSE, &f.info)));
        if (c.expected == 0) {
            ASSERT_NE(nullptr, f.info);
            EXPECT_EQ(c.index, f.info->sessionIndex);
            EXPECT_EQ(r.cache.file("c1/vm.rux"), f.info->shadowConfigPath);
        } else {
            // A refused open must not hand out a half-built info.
            EXPECT_EQ(nullptr, f.info);
        }
    }
}

TEST(RoamingVM, TheShadowAndTheMasterOpenAsTheSameVM)
{
    Roaming r;
    std::string master = r.master("roamingVM.cacheId = \" c 1 \"\n");
    std::string shadow = r.shadow("c1", "roamingVM.shadowLevel = \"2\"\n");
    InfoFree a;
    InfoFree b;
    ASSERT_EQ(0u, TypeOf(Snapshot_InitRoamingVMCache(master.c_str(), FALSE, &a.info)));
    ASSERT_EQ(0u, TypeOf(Snapshot_InitRoamingVMCache(shadow.c_str(), FALSE, &b.info)));
    EXPECT_STREQ(a.info->shadowConfigPath, b.info->shadowConfigPath);
    EXPECT_EQ(r.cache.file("c1"), a.info->shadowDir);  // the blanks are gone
    // The stored level is 2, but the effective one is held at 1 until the VM is unlocked and the
    // master's path is confirmed.
    EXPECT_EQ(2u, Snapshot_RoamingVMGetShadowLevel(a.info));
    EXPECT_EQ(1u, Snapshot_RoamingVMGetEffectiveShadowLevel(a.info));

    // Through a link to its folder the master is still known by its full path.
    std::string link = r.cache.file("device");
    // The link sits in the cache root and points at the device folder, so the same master is
    // reached by a second path. Were that path kept as given, one VM would count as two masters.
    ASSERT_EQ(0, symlink(r.device.path().c_str(), link.c_str()));
    InfoFree linked;
    ASSERT_EQ(0u,
              TypeOf(Snapshot_InitRoamingVMCache((link + "/vm.rux").c_str(), FALSE, &linked.info)));
    ASSERT_NE(nullptr, linked.info);
    EXPECT_EQ(master, linked.info->masterConfigPath);
    EXPECT_STREQ(a.info->shadowConfigPath, linked.info->shadowConfigPath);

    InfoFree none;
    std::string plain = r.device.write("plain.rux", "config.version = \"8\"\n");
    ASSERT_EQ(0u, TypeOf(Snapshot_InitRoamingVMCache(plain.c_str(), FALSE, &none.info)));
    // A VM that is not roaming is no error: the call succeeds and leaves the info NULL, so a
    // caller has to test the pointer as well.
    EXPECT_EQ(nullptr, none.info);
    EXPECT_FALSE(Snapshot_IsRoamingVM(plain.c_str()));
    EXPECT_TRUE(Snapshot_IsRoamingVM(master.c_str()));
}

TEST(RoamingVM, CacheIdentifiersNeverLeaveTheCacheFolder)
{
    // The last id turns into .. once its blanks are removed, so the check has to look at the
    // stripped id and not at the text in the file.
    for (const char *id : {"../../elsewhere", "..", "a/b", " . . "}) {
        SCOPED_TRACE(id);
        Roaming r;
        std::string master = r.master(std::string("roamingVM.cacheId = \"") + id + "\"\n");
        InfoFree f;
        EXPECT_EQ(SNAPSHOTERR_MASTERCORRUPT,
                  TypeOf(Snapshot_InitRoamingVMCache(master.c_str(), FALSE, &f.info)));
    }
    // A discarded session naming a folder outside the cache is never deleted.
    Roaming r;
    TempDir victim;
    // The session id matches the discarded entry on purpose, so a mismatch of ids cannot be what
    // saves the folder.
    victim.write("vm.rux", "roamingVM.sessionID = \"s\"\n");
    // Takes the last part of the path: a victim at /tmp/abc becomes ../abc, which leads from the
    // cache folder to its neighbour.
    std::string rel = "../" + victim.path().substr(victim.path().rfind('/') + 1);
    std::string master = r.master(
        "roamingVM.discardedSession.count = \"1\"\n"
        "roamingVM.discardedSession.0.id = \"s\"\n"
        "roamingVM.discardedSession.0.cid = \"" +
        rel + "\"\n");
    // The bad entry does not make the call fail; its folder is just left alone.
    EXPECT_EQ(0u, TypeOf(Snapshot_DeleteDiscardedSessions(master.c_str())));
    EXPECT_TRUE(File_Exists(victim.file("vm.rux").c_str()));
}

TEST(RoamingVM, SessionListsDropInvalidEntriesAndMoveToTheDiscardedList)
{
    Roaming r;
    // The count says 3, but entry 2 has an id and no host, so two valid entries remain.
    std::string master = r.master("roamingVM.cacheId = \"c1\"\nroamingVM.session.count = \"3\"\n" +
                                  Session(0, "a", "one", false) + Session(1, "b", "two", false) +
                                  "roamingVM.session.2.id = \"c\"\n");
    LogCapture log;
    RoamingVMSessionList *list = SessionListRead(master.c_str());
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2, list->numValid);
    EXPECT_TRUE(log.contains("Dropping invalid session 2: hostname is missing"));
    SessionListFree(list);

    RoamingVMHostList *hosts = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetRoamingVMOtherSessionHosts(master.c_str(), &hosts)));
    std::vector<std::string> names;
    for (RoamingVMHostList *h = hosts; h != NULL; h = h->next) {
        names.push_back(h->host);
    }
    Snapshot_FreeRoamingVMHostList(hosts);
    // The hosts come out in reverse, the last session first.
    EXPECT_EQ((std::vector<std::string>{"two", "one"}), names);

    ASSERT_EQ(0u, TypeOf(Snapshot_DiscardAllRoamingVMSessions(master.c_str())));
    RoamingVMDiscardedSessionList *discarded = DiscardedSessionListRead(master.c_str());
    ASSERT_NE(nullptr, discarded);
    ASSERT_EQ(2, discarded->numValid);
    EXPECT_STREQ("a", discarded->entries[0].id);
    // A session entry holds no cache id; the discarded one takes it from the master, which is how
    // the folder can be found later.
    EXPECT_STREQ("c1", discarded->entries[1].cacheId);
    DiscardedSessionListFree(discarded);
    list = SessionListRead(master.c_str());
    // The list can still be read after the discard, and is empty.
    EXPECT_EQ(0, list->numValid);
    SessionListFree(list);

    // The discarded shadow of this host goes; the entry leaves the list.
    r.shadow("c1", "roamingVM.sessionID = \"a\"\n");
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteDiscardedSessions(master.c_str())));
    EXPECT_FALSE(File_Exists(r.cache.file("c1").c_str()));
    discarded = DiscardedSessionListRead(master.c_str());
    EXPECT_EQ(1, discarded->numValid);
    DiscardedSessionListFree(discarded);
}

TEST(RoamingVM, TheLastFullSyncTimeAndANewCacheId)
{
    Roaming r;
    std::string master = r.master(
        "roamingVM.cacheId = \"c1\"\n"
        "roamingVM.lastFullSynchTime = \"86400\"\n");
    int64 seconds = 0;
    char *text = NULL;
    // 86400 seconds come back as the number stored in the master. The text form is handed to the
    // caller, who frees it.
    ASSERT_EQ(0u, TypeOf(Snapshot_GetRoamingVMLastFullSyncTime(master.c_str(), &seconds, &text)));
    EXPECT_EQ(86400, seconds);
    EXPECT_NE(nullptr, text);
    free(text);
    ASSERT_EQ(0u, TypeOf(Snapshot_ResetRoamingVMCacheId(master.c_str())));
    EXPECT_EQ(std::string::npos, ReadFile(master).find("\"c1\""));
    ombrix::test::RunTool("rm '" + master + "'");
    // The shadow's parent line still names the master that was just removed, so a reset that
    // starts from the shadow finds no file to change.
    std::string shadow = r.shadow("c2", "");
    EXPECT_EQ(SNAPSHOTERR_MASTERMISSING, TypeOf(Snapshot_ResetRoamingVMCacheId(shadow.c_str())));
}

}  // namespace

namespace {

TEST(RoamingVM, AMovedMasterIsRepairedWhenTheVMIsUnlocked)
{
    Roaming r;
    std::string master = r.master("roamingVM.cacheId = \"c1\"\n");
    std::string shadow = r.shadow("c1",
                                  "roamingVM.shadowLevel = \"2\"\n"
                                  "ide0:0.present = \"TRUE\"\n"
                                  "ide0:0.fileName = \"/old/place/disk.vmdk\"\n");
    // The shadow still names the master's old place.
    std::string text = ReadFile(shadow);
    // The search cannot miss, because shadow() writes the master's path into the parent line.
    text.replace(text.find(r.device.file("vm.rux")), r.device.file("vm.rux").size(),
                 "/old/place/vm.rux");
    r.cache.write("c1/vm.rux", text);
    // The disk lies beside the master in its new place, which is where the repaired path has to
    // lead.
    r.device.write("disk.vmdk", "x");

    InfoFree f;
    // The old parent path does not stop the open, as the shadow is found through the master's
    // cache id.
    ASSERT_EQ(0u, TypeOf(Snapshot_InitRoamingVMCache(master.c_str(), FALSE, &f.info)));
    EXPECT_EQ(1u, Snapshot_RoamingVMGetEffectiveShadowLevel(f.info));
    // Unlocking confirms the master's path and rewrites the shadow: /old/place/vm.rux becomes the
    // present path, and /old/place/disk.vmdk moves along with it to the device folder. After that
    // the stored level 2 takes effect.
    ASSERT_EQ(0u, TypeOf(Snapshot_UnlockRoamingVM(f.info, NULL, NULL)));
    EXPECT_EQ(2u, Snapshot_RoamingVMGetEffectiveShadowLevel(f.info));
    std::string repaired = ReadFile(shadow);
    EXPECT_NE(std::string::npos,
              repaired.find("roamingVM.parent = \"" + r.device.file("vm.rux") + "\""));
    EXPECT_NE(std::string::npos,
              repaired.find("ide0:0.fileName = \"" + r.device.file("disk.vmdk") + "\""));
}

}  // namespace

namespace {

TEST(RoamingVM, TheParentToggleAndClearingTheRoamingKeys)
{
    Roaming r;
    // The key roamingvm differs in case and has no dot, so it is not one of the keys under
    // roamingVM. and has to outlive the clearing.
    std::string master = r.master(
        "roamingVM.cacheId = \"c1\"\nroamingvm = \"kept\"\n"
        "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.vmdk\"\n"
        "ide0:0.rcFileName = \"rc.vmdk\"\n");
    std::string shadow = r.shadow("c1", "");
    // The call is given the shadow but changes the master, which it finds through the parent line;
    // hence the check on the master.
    Snapshot_SetRoamingVMInParent(shadow.c_str(), FALSE);
    EXPECT_FALSE(Snapshot_IsRoamingVM(master.c_str()));
    Snapshot_SetRoamingVMInParent(shadow.c_str(), TRUE);
    EXPECT_TRUE(Snapshot_IsRoamingVM(master.c_str()));

    ombrix::test::RunTool("cd '" + r.device.path() + "' && qemu-img create -q -f vmdk d.vmdk 1M");
    ASSERT_TRUE(Snapshot_ClearRoamingVMConfig(master.c_str()));
    std::string text = ReadFile(master);
    EXPECT_EQ(std::string::npos, text.find("roamingVM."));
    // The cache name goes although it stands under ide0:0. and not under the roaming prefix, while
    // the disk's own fileName stays, so the VM keeps its disk.
    EXPECT_EQ(std::string::npos, text.find("rcFileName"));
    EXPECT_NE(std::string::npos, text.find("roamingvm = \"kept\""));
    EXPECT_NE(std::string::npos, text.find("ide0:0.fileName"));
}

}  // namespace
