// Whether a VM of the host services can be encrypted, encryption added and removed there, the
// free-space estimate, and the encryption progress's cancel.
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiLocalVMFixture.h"
#include "cuiPrefs.h"
#include "cuiProgressMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMCrypto.h"
#include "cuiVMCryptoDUDO.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "logCapture.h"

namespace {

using cui::VM;

// Runs the crypto object of a VM against the host services that the base fixture starts, and
// judges each call by its slots, the nodes below the VM's root, the captured log and the files on
// disk. Tests put a VM into a state by writing nodes, then run the loop until the VM object has
// caught up, and only then make the call. Tables of cases rebuild the whole fixture for each row
// by calling TearDown and SetUp themselves. The space estimate and the progress listener are
// tested without a host, from plain numbers and a hand-driven listener.
class CuiVMEncryptionTest : public CuiLocalVMTest {
protected:
    void SetUp() override
    {
        CuiLocalVMTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
    }
    // The VM goes first, while the preferences are still installed, and the global pointer is
    // cleared before the object behind it is freed. The tests also call this between rows, so it
    // has to leave a state from which SetUp can start again.
    void TearDown() override
    {
        vm.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiLocalVMTest::TearDown();
    }
    // The configuration version as a VM process reports it.
    void ReportVersion(int version)
    {
        // The node changes at once, but the VM object follows only when the loop runs, hence the
        // wait. A failed ASSERT leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/cfgVersion", std::to_string(version)));
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() == version; }));
    }
    // Asks the host's file system about the configuration file itself, so the answer does not
    // depend on what the VM object believes.
    bool IsEncryptedOnDisk() { return Local()->GetHostFS()->IsEncryptedConfigFile(cfg.c_str()); }
    // The command elements under the VM's "cmd/".
    int CommandCount()
    {
        int count = 0;
        char child[DUDO_PATH_BUF_SIZE] = "";
        // The walk ends at a failed call or an empty path, whichever comes first. The sibling call
        // gets a copy of the path because "child" is also the buffer it writes to.
        for (DudoRet ret = Dudo_GetFirstChild(ctx, (vmRoot + "cmd/").c_str(), child);
             ret == DUDO_S_OK && child[0] != '\0';
             ret = Dudo_GetNextSibling(ctx, std::string(child).c_str(), child)) {
            count++;
        }
        return count;
    }
    // A parent of a linked clone, as the host services list it.
    void AddParent(const std::string &cfgFile)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        // The "#" asks for a new array element. Its path comes back relative, so it is made
        // absolute before a child is set below it.
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (vmRoot + "snapshot/cloneOf/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        std::string elem = abs;
        // A slash is added only where the path lacks one: both ".../cloneOf/0" and
        // ".../cloneOf/0/" lead to ".../cloneOf/0/cfgFile".
        elem += elem.back() == '/' ? "" : "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (elem + "cfgFile").c_str(), cfgFile.c_str()));
    }

    std::unique_ptr<cui::Prefs> prefs;
};

// What one encryption call reported, in order, with the encryption-changed signal.
struct CryptoOutcome {
    std::vector<std::string> events;  // "done", "changed", or "abort: <text>"
    bool cancelled = false;

    // The slots keep a pointer to this object, so it must stay in place until the operation can no
    // longer call them. Each call is appended, which makes a second or a late report visible.
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            cancelled = c;
            events.push_back(std::string("abort: ") + e.what());
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { events.push_back("done"); };
    }
    // A success counts as ended only once the signal has followed the done slot: {"done"} is still
    // running, {"done", "changed"} is over. An abort ends it as the first event, with no signal
    // awaited. The test for empty comes first because back() and [0] need an element.
    bool Ended() const
    {
        return !events.empty() && (events.back() == "changed" || events[0].rfind("abort", 0) == 0);
    }
};

TEST_F(CuiVMEncryptionTest, RefusesInOrderAndWarnsOfTheFirstUnencryptedParent)
{
    struct Case {
        const char *name;
        const char *cfgVersion;            // "rux/cfgVersion"
        const char *power;                 // "rux/execState/val"
        std::vector<std::string> parents;  // "missing" names a file that does not exist
        bool result;
        const char *reasonKey;   // part of the reason; empty: none
        const char *warningKey;  // part of the warning; empty: none
    };
    // What the localised texts say.
    const char *legacy = "is a legacy virtual machine.";
    const char *poweredOn = "Encryption is unavailable because this virtual machine is powered on.";
    const char *missing = "is a linked clone but its parent could not be found.";
    const char *unencrypted = "is a linked clone but its parent is not encrypted.";
    // The second row meets two refusals, old version and powered on, and expects only the legacy
    // text, which fixes the order of the checks. In the last row an unencrypted parent stands
    // before a missing one: the result stays true with a warning, though a missing parent alone
    // refuses.
    const Case cases[] = {
        {"current and off", "8", "poweredOff", {}, true, "", ""},
        {"version 7 and on: only legacy", "7", "poweredOn", {}, false, legacy, ""},
        {"powered on", "8", "poweredOn", {}, false, poweredOn, ""},
        {"missing parent", "8", "poweredOff", {"missing"}, false, missing, ""},
        {"unencrypted parent, later missing one unexamined",
         "8",
         "poweredOff",
         {"parent", "missing"},
         true,
         "",
         unencrypted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so the row first takes that down. Nodes and
        // parents set for one row would otherwise count in the next.
        TearDown();
        SetUp();
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/cfgVersion", c.cfgVersion));
        ASSERT_TRUE(RunUntil(
            [&] { return vm->GetStatus()->GetCfgVersionNumber() == std::stoi(c.cfgVersion); }));
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", c.power));
        bool on = std::string(c.power) == "poweredOn";
        // State 1 is powered on. Comparing two booleans lets one wait serve both directions: for
        // "poweredOff" any state other than 1 will do.
        ASSERT_TRUE(RunUntil([&] { return (vm->GetPower()->GetState() == 1) == on; }));
        for (const std::string &p : c.parents) {
            // The "gone" path is never created. The other parent is written as plain text, so it
            // is found but is not encrypted.
            std::string file = p == "missing" ? home.path() + "/gone/gone.rux"
                                              : home.dir().write("vms/p/p.rux", "a = \"1\"\n");
            AddParent(file);
        }
        // Both outputs start with text so that the checks for an empty string prove CanEncrypt
        // clears what it has nothing to say about.
        utf::string reason = "stale", warning = "stale";
        EXPECT_EQ(c.result, vm->GetCrypto()->CanEncrypt(reason, warning));
        if (*c.reasonKey == '\0') {
            EXPECT_EQ("", reason);
        } else {
            EXPECT_NE(std::string::npos, std::string(reason.c_str()).find(c.reasonKey))
                << reason.c_str();
        }
        if (*c.warningKey == '\0') {
            EXPECT_EQ("", warning);
        } else {
            EXPECT_NE(std::string::npos, std::string(warning.c_str()).find(c.warningKey))
                << warning.c_str();
        }
    }
}

TEST_F(CuiVMEncryptionTest, ChangePasswordIsRefusedWhilePoweredOnOrPendingAndAskedOtherwise)
{
    struct Case {
        const char *name;
        const char *state;      // "rux/execState/val"
        const char *requested;  // a power request; null: none
        bool refused;
    };
    const Case cases[] = {
        {"off", "poweredOff", nullptr, false},
        {"on", "poweredOn", nullptr, true},
        {"power-on pending", "poweredOff", "poweredOn", true},
    };
    const std::string poweredOn =
        "Cannot change password because this virtual machine is powered on.";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", c.state));
        bool on = std::string(c.state) == "poweredOn";
        ASSERT_TRUE(RunUntil([&] { return (vm->GetPower()->GetState() == 1) == on; }));
        // The execution state stays "poweredOff" here; only the request is outstanding. Waiting
        // for the pending action makes sure the VM object knows of it before the password change
        // is tried.
        if (c.requested != nullptr) {
            Request(c.requested);
            ASSERT_TRUE(
                RunUntil([&] { return vm->GetPowerOnActionState() == VM::ACTION_PENDING; }));
        }
        std::vector<std::string> errors;
        bool done = false;
        // The slots refer to locals of this row. Where the call is accepted, the wait further down
        // holds the row until one of them has run.
        vm->GetCrypto()->ChangePassword(
            "old", "new", [&](bool, const cui::Error &e) { errors.push_back(e.what()); },
            [&] { done = true; });
        if (c.refused) {
            // The loop does not run between the call and this check, so the refusal has to arrive
            // before ChangePassword returns, and exactly once.
            EXPECT_EQ(std::vector<std::string>{poweredOn}, errors);
        } else {
            // An unencrypted VM: the host services answer, and not with the refusal.
            ASSERT_TRUE(RunUntil([&] { return done || !errors.empty(); }));
            EXPECT_TRUE(errors.empty() || errors[0] != poweredOn);
        }
    }
}

TEST_F(CuiVMEncryptionTest, EncryptThenDecryptOnTheHostServicesWithoutLoggingThePassword)
{
    struct Case {
        const char *name;
        std::string password;
        bool encrypts;  // false: the host services refuse it, and the VM stays as it was
    };
    // The third password is the 10-byte prefix and 4,086 times "x", 4,096 bytes in all. Each
    // password that is not empty carries the same prefix, which is the text the log is searched
    // for.
    const Case cases[] = {
        {"plain", "Pw-7f3a9c-secret", true},
        {"empty", "", false},
        {"4,096 bytes", "Pw-7f3a9c-" + std::string(4096 - 10, 'x'), true},
        {"invalid UTF-8", std::string("Pw-7f3a9c-\xff\xfe\xc3("), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(ReportVersion(8));
        // One capture spans the whole row, so later counts include what earlier steps logged.
        ombrix::test::LogCapture log;
        utf::string password(c.password.c_str());
        int changed = 0;
        CryptoOutcome encrypt;
        // This handler stays connected through the decryption too and writes to the same list
        // then. That is why the decryption's done slot below is pointed at this list as well.
        vm->GetCrypto()->encryptionChanged.connect([&] {
            changed++;
            encrypt.events.push_back("changed");
        });
        std::vector<std::string> progresses;  // the host's, by text
        Local()->GetProgressMgr()->progressAdded.connect(
            [&](cui::progress::Progress::Ref p) { progresses.push_back(p->GetText().c_str()); });
        vm->GetCrypto()->Encrypt(password, &dialogs, encrypt.Abort(), encrypt.Done());
        ASSERT_TRUE(RunUntil([&] { return encrypt.Ended(); }));
        EXPECT_EQ(0u, log.count("Pw-7f3a9c-")) << "a password reached the log";
        // A refused row ends here, since there is no encryption to remove. It must have aborted
        // once, not as a cancellation, and left the file as it was.
        if (!c.encrypts) {
            ASSERT_EQ(1u, encrypt.events.size());
            EXPECT_EQ(0u, encrypt.events[0].find("abort: ")) << encrypt.events[0];
            EXPECT_FALSE(encrypt.cancelled);
            EXPECT_FALSE(IsEncryptedOnDisk());
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"done", "changed"}), encrypt.events);
        EXPECT_TRUE(IsEncryptedOnDisk());
        EXPECT_TRUE(vm->GetStatus()->IsEncrypted());
        EXPECT_EQ(std::vector<std::string>{"Encrypting virtual machine..."}, progresses);
        ASSERT_FALSE(dialogs.dialogs().empty());
        EXPECT_EQ("progress", dialogs.dialogs().back()->kind);
        // No automation handle: the ring can't be had, and only that is logged.
        EXPECT_EQ("", vm->GetCrypto()->GetKeyRing());
        EXPECT_EQ(1u, log.count("VMCrypto::GetKeyRing: Invalid castrel handle for VM.\n"));

        // Now the removal wordings.
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "poweredOn"));
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == 1; }));
        utf::string reason, warning;
        // The same call that explained why encryption can't be added now speaks of its removal,
        // because the VM is encrypted.
        EXPECT_FALSE(vm->GetCrypto()->CanEncrypt(reason, warning));
        EXPECT_EQ(
            "Removal of encryption is unavailable because this virtual machine is powered "
            "on.",
            std::string(reason.c_str()));
        // Powered off again before the removals below, since a running VM has it unavailable.
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "poweredOff"));
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() != 1; }));

        int commands = CommandCount();
        CryptoOutcome wrong;
        vm->GetCrypto()->Decrypt("not the password", &dialogs, wrong.Abort(), wrong.Done());
        // No loop pass lies between the call and this check: the wrong password is refused inside
        // Decrypt, and the unchanged command count shows that nothing was sent.
        EXPECT_EQ(std::vector<std::string>{"abort: The password specified is incorrect."},
                  wrong.events);
        EXPECT_FALSE(wrong.cancelled);
        EXPECT_EQ(commands, CommandCount());

        CryptoOutcome decrypt;
        // The events of the encryption would satisfy Ended() at once and end the wait for the
        // decryption before it had begun.
        encrypt.events.clear();
        // Done goes to the list the signal writes to, so the order of the two can be compared; an
        // abort goes to its own list.
        vm->GetCrypto()->Decrypt(password, &dialogs, decrypt.Abort(),
                                 [&] { encrypt.events.push_back("done"); });
        // Either list can end the wait, so a refused decryption fails quickly at the checks below
        // instead of running into the time limit.
        ASSERT_TRUE(RunUntil([&] { return encrypt.Ended() || !decrypt.events.empty(); }))
            << (decrypt.events.empty() ? "" : decrypt.events[0]);
        EXPECT_EQ((std::vector<std::string>{"done", "changed"}), encrypt.events);
        EXPECT_TRUE(decrypt.events.empty());
        EXPECT_FALSE(IsEncryptedOnDisk());
        // The list has grown by one text since the encryption, so the attempt with the wrong
        // password showed no progress on the host.
        EXPECT_EQ((std::vector<std::string>{"Encrypting virtual machine...",
                                            "Removing encryption from virtual machine..."}),
                  progresses);
        // Not encrypted: no ring, nothing logged.
        EXPECT_EQ("", vm->GetCrypto()->GetKeyRing());
        EXPECT_EQ(1u, log.count("VMCrypto::GetKeyRing:"));
        // One signal for adding the encryption and one for removing it; the wrong password brought
        // none.
        EXPECT_EQ(2, changed);
        EXPECT_EQ(0u, log.count("Pw-7f3a9c-")) << "a password reached the log";
    }
}

// One snapshot with a linked clone.
const char kClonedSnapshot[] =
    ".encoding = \"UTF-8\"\nsnapshot.lastUID = \"1\"\nsnapshot.current = \"1\"\n"
    "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\n"
    "snapshot0.filename = \"vm1-Snapshot1.vmsn\"\nsnapshot0.displayName = \"one\"\n"
    "snapshot0.numClones = \"1\"\nsnapshot0.clone0 = \"/elsewhere/clone.rux\"\n";

TEST_F(CuiVMEncryptionTest, RefusalsComeBeforeAnyCommand)
{
    struct Case {
        const char *name;
        int version;
        const char *nvram;  // contents of "vm1.nvram"; null: none
        bool encrypting;
        const char *password;
        const char *reason;  // the start of the abort's text
    };
    const std::string signature = "\x9e\xdd\x43\x89";  // an encrypted file's first bytes
    const Case cases[] = {
        {"legacy version", 7, nullptr, true, "pw",
         "Encryption is unavailable because this "
         "virtual machine is a legacy virtual machine."},
        {"version not yet known", -1, nullptr, true, "pw",
         "Encryption is unavailable because this virtual machine is a legacy virtual machine."},
        {"a component already encrypted", 8, "encrypted", true, "pw",
         "This virtual machine is in an inconsistent state."},
        {"the estimate fails", 8, "clone", true, "pw",
         "There is not enough disk space to encrypt this virtual machine."},
        {"decrypt: files that do not validate with the ring", 8, "encrypted", false, "pw",
         "The password specified is incorrect."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Files of an earlier row could bring a different refusal forward. Removing a file that
        // isn't there only returns false, so the first row gets through as well.
        std::filesystem::remove(home.path() + "/vms/vm1/vm1.nvram");
        std::filesystem::remove(home.path() + "/vms/vm1/vm1.vmsd");
        std::filesystem::remove(home.path() + "/vms/vm1/vm1-Snapshot1.vmsn");
        if (c.nvram != nullptr) {
            // The configuration names "vm1.nvram" in both kinds of row, but only the signature
            // rows go on to create it. "clone" is a marker, not contents: it selects the snapshot
            // files instead.
            home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\nnvram = \"vm1.nvram\"\n");
            if (std::string(c.nvram) == "clone") {
                // A linked clone made since the host services read the snapshot tree: only
                // the estimate reads the snapshot file again.
                home.dir().write("vms/vm1/vm1.vmsd", kClonedSnapshot);
                home.dir().write("vms/vm1/vm1-Snapshot1.vmsn", "state");
            } else {
                home.dir().write("vms/vm1/vm1.nvram", signature + c.nvram);
            }
        }
        if (c.version < 0) {
            // Not yet known: no version node when the VM object starts.
            ASSERT_EQ(DUDO_S_OK, UnsetNode("rux/cfgVersion"));
            BuildVM();
            // Without the node the version reads as -1, which is below the current one and so is
            // refused with the same legacy text as version 7.
            ASSERT_EQ(-1, vm->GetStatus()->GetCfgVersionNumber());
        } else {
            ASSERT_NO_FATAL_FAILURE(ReportVersion(c.version));
        }
        int commands = CommandCount();
        CryptoOutcome outcome;
        // The signal shares the list with the slots, so a change reported despite the refusal
        // would show up as a second event.
        vm->GetCrypto()->encryptionChanged.connect([&] { outcome.events.push_back("changed"); });
        if (c.encrypting) {
            vm->GetCrypto()->Encrypt(c.password, &dialogs, outcome.Abort(), outcome.Done());
        } else {
            vm->GetCrypto()->Decrypt(c.password, &dialogs, outcome.Abort(), outcome.Done());
        }
        // Checked straight after the call, without running the loop: the abort has to come from
        // within Encrypt or Decrypt.
        ASSERT_EQ(1u, outcome.events.size());
        // Position 0 means the text starts with the reason; whatever follows it is left open.
        EXPECT_EQ(0u, outcome.events[0].find(std::string("abort: ") + c.reason))
            << outcome.events[0];
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(commands, CommandCount());
        EXPECT_FALSE(IsEncryptedOnDisk());
    }
}

TEST(CuiVMCryptoSpaceTest, EncryptingAsksAQuarterMoreAndNamesTheWholeAmount)
{
    const uint64 kMax = std::numeric_limits<uint64>::max();
    const uint64 kGB = 1ULL << 30;
    struct Case {
        const char *name;
        uint64 bytes;
        bool encrypting;
        uint64 freeBytes;
        bool enough;
        const char *amount;  // what the refusal names; null: no refusal
    };
    // Encrypting needs the size plus a quarter, rounded down: 100 bytes need 125. 858993459 +
    // 214748364 is 1073741823, one byte short of 2^30, yet shown as 1024 MB. For the overflow
    // rows, 25 times kMax / 25 + 1 exceeds 64 bits by a little and would wrap round to 9, so a
    // plain multiplication would make any volume look large enough. The last row's sum does not
    // fit in 64 bits either and must still pass.
    const Case cases[] = {
        {"encrypt: 125 % is enough", 100, true, 125, true, nullptr},
        {"encrypt: below 125 %", 100, true, 124, false, "at least 0 MB."},
        {"decrypt: 100 % is enough", 100, false, 100, true, nullptr},
        {"decrypt: below 100 %", 100, false, 99, false, "at least 0 MB."},
        {"exactly 2^30 is megabytes", kGB, false, 0, false, "at least 1024 MB."},
        {"2^30 with margin stays below it", 858993459, true, 0, false, "at least 1024 MB."},
        {"past 2^30 is gigabytes", kGB + kGB / 2, false, 0, false, "at least 1.5 GB."},
        {"margin past the product's overflow", kMax / 25 + 1, true,
         kMax / 25 + 1 + (kMax / 25 + 1) / 4, true, nullptr},
        {"one byte short past the product's overflow", kMax / 25 + 1, true,
         kMax / 25 + (kMax / 25 + 1) / 4, false, " GB."},
        {"an unreadable volume reports the largest value", kMax, true, kMax, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike CanEncrypt's outputs, this one must keep its old text when there is room, so it
        // starts with a recognisable word.
        utf::string reason = "untouched";
        EXPECT_EQ(c.enough, cui::HasRoomForReencrypt(c.bytes, c.encrypting, c.freeBytes, reason));
        std::string text = reason.c_str();
        if (c.amount == nullptr) {
            EXPECT_EQ("untouched", text);
        } else {
            EXPECT_EQ(0u, text.find("You don't have enough disk space to perform this "
                                    "operation. You must free up "))
                << text;
            // The last occurrence has to begin exactly its own length before the end, which means
            // that the text ends with the amount.
            EXPECT_EQ(text.size() - strlen(c.amount), text.rfind(c.amount)) << text;
        }
    }
}

// Plays the running operation under a progress. Slots are connected to public signals, so the test
// decides when the operation ends, and a cancel request is only recorded. The recorded events are
// shared with the test's text handler, which puts both into one order.
class CancelListener : public cui::Listener {
public:
    sigc::connection ConnectDone(const cui::DoneSlot &slot) override { return done.connect(slot); }
    sigc::connection ConnectAbort(const cui::AbortSlot &slot) override
    {
        return abort.connect(slot);
    }
    sigc::connection ConnectProgress(const cui::ProgressSlot &slot) override
    {
        return progress.connect(slot);
    }
    // Accepts the request without emitting done or abort, so nothing ends until the test says so.
    bool Cancel() override
    {
        events.push_back("cancel");
        return true;
    }
    bool CanCancel() override { return canCancel; }

    sigc::signal<void> done;
    sigc::signal<void, bool, const cui::Error &> abort;
    sigc::signal<void, int, const utf::string &> progress;
    bool canCancel = false;
    std::vector<std::string> events;
};

TEST(CuiVMCryptoProgressListenerTest, CancelShowsCancellingBeforeTheRequestOnlyWhenCancellable)
{
    for (bool cancellable : {false, true}) {
        SCOPED_TRACE(cancellable ? "cancellable" : "not cancellable");
        CancelListener listener;
        listener.canCancel = cancellable;
        // The RefPtr takes over the reference the new object starts with. The progress holds a
        // plain pointer to the listener, which is declared earlier and therefore destroyed later.
        auto progress = Glib::RefPtr<cui::VMCryptoProgressListener>(
            new cui::VMCryptoProgressListener(&listener, "Encrypting virtual machine...", true));
        // Connected after construction, so the initial text is not recorded, only changes to it.
        progress->textChanged.connect(
            [&] { listener.events.push_back(progress->GetText().c_str()); });
        progress->Cancel();
        std::vector<std::string> expected;
        // The text has to change before the request goes out. When the listener can't be
        // cancelled, neither happens: the list stays empty and the first text remains.
        if (cancellable) {
            expected = {"Cancelling...", "cancel"};
        }
        EXPECT_EQ(expected, listener.events);
        EXPECT_EQ(cancellable ? "Cancelling..." : "Encrypting virtual machine...",
                  std::string(progress->GetText().c_str()));
        // Ends the operation while the listener and the progress both still exist.
        listener.done.emit();
    }
}

}  // namespace
