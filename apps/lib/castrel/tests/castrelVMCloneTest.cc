// Clones, linked clones, forks and disk consolidation, on VMs whose disks qemu-img made: the
// chains are checked with qemu-img, the clone's configuration with grep and its companion
// with xmllint.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "castrelAsyncOps.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelTestEngine.h"
#include "castrelVMClone.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "file.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"

using namespace castrel_test;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::TempDir;

namespace {

const int kPropJobErrorFileName = 3045;

std::string Quote(const std::string &path)
{
    return "'" + path + "'";
}

// Output of a command that must succeed.
std::string Tool(const std::string &command)
{
    std::string out;
    if (RunCommand(command, &out) != 0) {
        fprintf(stderr, "%s: %s\n", command.c_str(), out.c_str());
        _exit(1);
    }
    return out;
}

bool ToolSucceeds(const std::string &command)
{
    std::string out;
    return RunCommand(command, &out) == 0;
}

// The chain qemu-img sees below a disk, as base names from the top.
std::string QemuChain(const std::string &disk)
{
    std::string out = Tool("qemu-img info --backing-chain " + Quote(disk));
    std::string chain;
    for (size_t at = out.find("image: "); at != std::string::npos;
         at = out.find("image: ", at + 1)) {
        std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
        chain += (chain.empty() ? "" : " > ") + line.substr(line.rfind('/') + 1);
    }
    return chain;
}

bool QemuChecks(const std::string &disk)
{
    return ToolSucceeds("qemu-img check -q -f vmdk " + Quote(disk));
}

std::string XPath(const std::string &file, const std::string &expression)
{
    std::string out;
    RunCommand("xmllint --xpath " + Quote(expression) + " " + Quote(file) + " 2>/dev/null", &out);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

bool ConfigHasLine(const std::string &cfg, const std::string &line)
{
    return ToolSucceeds("grep -q -x -F " + Quote(line) + " " + Quote(cfg));
}

bool ConfigMentions(const std::string &cfg, const std::string &text)
{
    return ToolSucceeds("grep -q -F " + Quote(text) + " " + Quote(cfg));
}

// A VM that is off with one 1 MiB disk (data at 0), in a folder of its own.
struct SourceVM {
    explicit SourceVM(const std::string &extraConfig = "")
    {
        Snapshot_Init(FALSE);
        Tool("cd " + Quote(dir.path()) +
             " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse vm.vmdk 1M"
             " && qemu-io -f vmdk -c 'write -P 7 0 64k' vm.vmdk >/dev/null");
        cfg = dir.write("vm.rux",
                        "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                        "displayName = \"src\"\nide0:0.present = \"TRUE\"\n"
                        "ide0:0.fileName = \"vm.vmdk\"\n" +
                            extraConfig);
    }
    std::string path(const std::string &rel) const { return dir.file(rel); }
    // A configuration path in a new folder below the VM's.
    std::string newFolderFor(const std::string &rel) const
    {
        std::string dest = path(rel);
        Tool("mkdir -p " + Quote(dest.substr(0, dest.rfind('/'))));
        return dest;
    }
    // A snapshot of the current state; the current disk becomes vm-000001.vmdk.
    int TakeSnapshot(const char *name = "S1") const
    {
        int uid = 0;
        CHILD_CHECK(SnapshotCreate(cfg.c_str(), NULL, NULL, name, NULL, 0, FALSE, &uid) == 0);
        return uid;
    }
    TempDir dir;
    std::string cfg;
};

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    if (err != QUIB_OK) {
        fprintf(stderr, "job error %lld\n", (long long)err);
    }
    return err;
}

// The error and the JOB_RESULT_ERROR_FILENAME of a finished job, which is released.
QuibError FinishWithFileName(QuibHandle job, std::string *fileName)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    char *name = NULL;
    if (QuibJob_GetNthProperties(job, 0, kPropJobErrorFileName, &name, 0) == QUIB_OK &&
        name != NULL) {
        fileName->assign(name);
    }
    Quib_FreeBuffer(name);
    Quib_ReleaseHandle(job);
    return err;
}

QuibHandle OpenVM(const InlineEngine &engine, const std::string &cfg)
{
    QuibHandle vm = 0;
    CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
    return vm;
}

void SetRecordReplayState(QuibHandle vm, uint32 state)
{
    CastrelVMOfHandle(vm, NULL)->ruxConnection->recordReplayState = state;
}

// Progress the job reported, as percentages, from whichever thread reported it.
struct ProgressLog {
    std::mutex lock;
    std::vector<int> percents;
    std::atomic<bool> completed{false};

    static void OnEvent(QuibHandle job, int32 eventType, QuibHandle, void *clientData)
    {
        ProgressLog *log = (ProgressLog *)clientData;
        if (eventType == QUIB_EVENTTYPE_JOB_PROGRESS) {
            int percent = -1;
            QuibJob_GetPercentDone(job, &percent);
            std::lock_guard<std::mutex> guard(log->lock);
            log->percents.push_back(percent);
        } else if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
            log->completed = true;
        }
    }
};

// The clone worker's operation, as a caller inside the library starts it.
QuibHandle StartCloneWorker(QuibHandle vmHandle, int32 cloneType, const std::string &dest,
                            int32 options, QuibHandle propertyList = 0,
                            ProgressLog *progress = NULL)
{
    QuibHandle job =
        QuibJob_CreateJobWithCallback(progress != NULL ? ProgressLog::OnEvent : NULL, progress);
    CHILD_CHECK(job != 0);
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_VM_CLONE, QuibExecuteCloneVM, QuibFinishCloneOp,
                                    NULL, CastrelVMOfHandle(vmHandle, NULL), job);
    CHILD_CHECK(op != NULL);
    CastrelCloneOpArgs *args = CastrelCloneArgsOf(op);
    args->destConfigPath = strdup(dest.c_str());
    args->cloneType = cloneType;
    args->options = options;
    if (propertyList != 0) {
        Quib_AddRefHandle(propertyList);
        args->propertyList = propertyList;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

QuibHandle NamedList(const char *name)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    CHILD_CHECK(Quib_SetProperties(list, 108, name, 0) == QUIB_OK);
    return list;
}

// The linked clone's disk builds on the snapshot's disk; the source keeps its own chain.
TEST(CastrelVMCloneTest, LinkedCloneOfASnapshotHasItsDiskAsBackingFile)
{
    InChild([] {
        SourceVM source;
        int uid = source.TakeSnapshot();
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        std::string dest = source.newFolderFor("linked/copy.rux");
        CHILD_CHECK(Finish(QuibVM_CreateLinkedClone(vm, uid, 0, 0, dest.c_str(), "copy", NULL,
                                                    NULL)) == QUIB_OK);
        CHILD_CHECK(File_Exists(dest.c_str()));
        std::string disk = source.path("linked/vm-cl1.vmdk");
        CHILD_CHECK(QemuChain(disk) == "vm-cl1.vmdk > vm.vmdk");
        CHILD_CHECK(QemuChecks(disk));
        CHILD_CHECK(QemuChain(source.path("vm-000001.vmdk")) == "vm-000001.vmdk > vm.vmdk");
        CHILD_CHECK(ConfigHasLine(dest, "displayName = \"copy\""));
    });
}

// Refusals of the linked clone: the job carries the error and nothing is created.
TEST(CastrelVMCloneTest, LinkedCloneRefusals)
{
    struct Case {
        const char *name;
        int uid;  // 0: the VM's snapshot
        uint32 recordReplayState;
        const char *displayName;
        QuibError expected;
        bool namesSource;  // JOB_RESULT_ERROR_FILENAME is the source configuration
    } cases[] = {
        {"recording", 0, 0x1, "copy", QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING, false},
        {"replaying", 0, 0x2, "copy", QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY, false},
        {"invalid UTF-8", 0, 0, "co\xffpy", QUIB_E_INVALID_UTF8_STRING, false},
        {"no such snapshot", 77, 0, "copy", QUIB_E_SNAPSHOT_NOTFOUND, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            SourceVM source;
            int uid = source.TakeSnapshot();
            InlineEngine engine;
            QuibHandle vm = OpenVM(engine, source.cfg);
            SetRecordReplayState(vm, c.recordReplayState);
            std::string dest = source.newFolderFor("linked/copy.rux"), fileName;
            QuibError err = FinishWithFileName(
                QuibVM_CreateLinkedClone(vm, c.uid != 0 ? c.uid : uid, 0, 0, dest.c_str(),
                                         c.displayName, NULL, NULL),
                &fileName);
            if (err != c.expected) {
                fprintf(stderr, "error %lld\n", (long long)err);
            }
            CHILD_CHECK(err == c.expected);
            CHILD_CHECK(!File_Exists(dest.c_str()));
            CHILD_CHECK(!c.namesSource || fileName == source.cfg);
        });
    }
}

// A full clone of the current state reports its progress, copies the disk without a backing
// file, opens the new VM and gives it an identity of its own: new VMId, no team, pvn adapters
// bridged and disconnected (adapters 10 and above are not adapters of the VM).
TEST(CastrelVMCloneTest, FullCloneReportsProgressAndMakesTheCloneItsOwn)
{
    InChild([] {
        SourceVM source(
            "inVMTeam = \"TRUE\"\n"
            "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"pvn\"\n"
            "ethernet0.pvnId = \"52 1a\"\nethernet0.startConnected = \"TRUE\"\n"
            "ethernet1.present = \"TRUE\"\nethernet1.connectionType = \"nat\"\n"
            "ethernet2.present = \"TRUE\"\nethernet2.connectionType = \"PVN\"\n"
            "ethernet3.present = \"FALSE\"\nethernet3.connectionType = \"pvn\"\n"
            "ethernet10.present = \"TRUE\"\nethernet10.connectionType = \"pvn\"\n");
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        std::string sourceCompanion = source.path("vm.ruxf");
        CHILD_CHECK(File_Exists(sourceCompanion.c_str()));
        ProgressLog progress;
        std::string dest = source.path("full/clone.rux");
        QuibHandle name = NamedList("clone");
        QuibHandle job = StartCloneWorker(vm, QUIB_CLONETYPE_FULL, dest, 0, name, &progress);
        Quib_ReleaseHandle(name);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        QuibHandle clone = 0;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &clone, 0) == QUIB_OK);
        CHILD_CHECK(clone != 0 && clone != vm);
        CHILD_CHECK(strcmp(CastrelVMOfHandle(clone, NULL)->ruxFileName, dest.c_str()) == 0);
        Quib_ReleaseHandle(job);
        {
            std::lock_guard<std::mutex> guard(progress.lock);
            CHILD_CHECK(progress.percents.size() >= 2);
            CHILD_CHECK(progress.percents.front() == 0);
            CHILD_CHECK(progress.percents.back() == 100);
        }
        std::string disk = source.path("full/vm-cl1.vmdk");
        CHILD_CHECK(QemuChain(disk) == "vm-cl1.vmdk");
        CHILD_CHECK(QemuChecks(disk));
        CHILD_CHECK(ToolSucceeds("qemu-img compare -q " + Quote(source.path("vm.vmdk")) + " " +
                                 Quote(disk)));

        CHILD_CHECK(ConfigHasLine(dest, "extendedConfigFile = \"clone.ruxf\""));
        CHILD_CHECK(ConfigHasLine(dest, "inVMTeam = \"FALSE\""));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet0.connectionType = \"bridged\""));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet0.startConnected = \"FALSE\""));
        CHILD_CHECK(!ConfigMentions(dest, "ethernet0.pvnId"));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet1.connectionType = \"nat\""));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet2.connectionType = \"bridged\""));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet3.connectionType = \"pvn\""));
        CHILD_CHECK(ConfigHasLine(dest, "ethernet10.connectionType = \"pvn\""));

        std::string companion = source.path("full/clone.ruxf");
        std::string sourceId = XPath(sourceCompanion, "string(//VM/VMId)");
        std::string cloneId = XPath(companion, "string(//VM/VMId)");
        CHILD_CHECK(sourceId.size() >= 32 && cloneId.size() >= 32 && sourceId != cloneId);
        CHILD_CHECK(XPath(companion, "string(//VM/ruxPathName)") == "clone.rux");
        CHILD_CHECK(XPath(companion, "count(//VM/VMTeamId)") == "0");
        Quib_ReleaseHandle(clone);
        Quib_ReleaseHandle(vm);
    });
}

// The clone thread holds the source VM's lock for the whole copy: a second caller that comes
// while the copy runs gets the lock only once the clone's files are all written.
TEST(CastrelVMCloneTest, ASecondCallerWaitsForTheCopy)
{
    InChild([] {
        SourceVM source;
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        CastrelHandleState *record = NULL;
        CHILD_CHECK(CastrelVMOfHandle(vm, &record) != NULL);
        ProgressLog progress;
        std::string dest = source.path("full/clone.rux");
        std::string companion = source.path("full/clone.ruxf");
        std::atomic<bool> companionThereOnEntry{false};
        QuibHandle name = NamedList("clone");
        QuibHandle job = StartCloneWorker(vm, QUIB_CLONETYPE_FULL, dest, 0, name, &progress);
        Quib_ReleaseHandle(name);
        std::thread second([&] {
            for (;;) {
                std::lock_guard<std::mutex> guard(progress.lock);
                if (!progress.percents.empty()) {
                    break;
                }
            }
            CastrelLockHandleState(record);
            companionThereOnEntry = File_Exists(companion.c_str());
            CastrelUnlockHandleState(record);
        });
        PumpUntilDone(job);
        second.join();
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(companionThereOnEntry);
        Quib_ReleaseHandle(job);
    });
}

// A clone whose companion cannot be carried over is removed again: its configuration, disks
// and companion go, the source stays whole.
TEST(CastrelVMCloneTest, AFailedCloneRemovesWhatItMade)
{
    InChild([] {
        SourceVM source;
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        std::ofstream(source.path("vm.ruxf"), std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<Castrel><VMTeam/></Castrel>\n";
        std::string dest = source.path("full/clone.rux");
        QuibHandle name = NamedList("clone");
        QuibHandle job = StartCloneWorker(vm, QUIB_CLONETYPE_FULL, dest, 0, name);
        Quib_ReleaseHandle(name);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INCORRECT_FILE_TYPE);
        QuibHandle clone = 1;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &clone, 0) == QUIB_OK);
        CHILD_CHECK(clone == 0);
        Quib_ReleaseHandle(job);
        std::string left;
        RunCommand("ls -A " + Quote(source.path("full")) + " 2>/dev/null", &left);
        CHILD_CHECK(left.empty());
        CHILD_CHECK(QemuChecks(source.path("vm.vmdk")));
        CHILD_CHECK(ConfigHasLine(source.cfg, "ide0:0.fileName = \"vm.vmdk\""));
    });
}

// A linked clone of the current state first takes a "Clone" snapshot and builds on its disk;
// when the clone fails afterwards, both the clone and that snapshot are removed.
TEST(CastrelVMCloneTest, LinkedCloneOfTheCurrentStateTakesASnapshotFirst)
{
    struct Case {
        const char *name;
        bool companionOfATeam;
        QuibError expected;
    } cases[] = {
        {"clone made", false, QUIB_OK},
        {"clone failed", true, QUIB_E_INCORRECT_FILE_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            SourceVM source;
            InlineEngine engine;
            QuibHandle vm = OpenVM(engine, source.cfg);
            if (c.companionOfATeam) {
                std::ofstream(source.path("vm.ruxf"), std::ios::trunc)
                    << "<?xml version=\"1.0\"?>\n<Castrel><VMTeam/></Castrel>\n";
            }
            std::string dest = source.path("linked/clone.rux");
            QuibHandle name = NamedList("clone");
            CHILD_CHECK(Finish(StartCloneWorker(vm, QUIB_CLONETYPE_LINKED, dest, 0, name)) ==
                        c.expected);
            Quib_ReleaseHandle(name);
            std::string vmsd = ReadFile(source.path("vm.vmsd"));
            if (c.expected == QUIB_OK) {
                CHILD_CHECK(vmsd.find("\"Clone\"") != std::string::npos);
                CHILD_CHECK(QemuChain(source.path("linked/vm-cl1.vmdk")) ==
                            "vm-cl1.vmdk > vm.vmdk");
                CHILD_CHECK(QemuChecks(source.path("linked/vm-cl1.vmdk")));
            } else {
                CHILD_CHECK(vmsd.find("\"Clone\"") == std::string::npos);
                CHILD_CHECK(!File_Exists(dest.c_str()));
                CHILD_CHECK(!File_Exists(source.path("linked/vm-cl1.vmdk").c_str()));
            }
        });
    }
}

// Refusals of the clone worker before anything is copied.
TEST(CastrelVMCloneTest, CloneWorkerRefusals)
{
    struct Case {
        const char *name;
        uint32 powerState;
        int32 cloneType;
        const char *dest;  // below the VM's folder
        QuibError expected;
    } cases[] = {
        {"powered on", CASTREL_VM_POWERED_ON, QUIB_CLONETYPE_FULL, "full/clone.rux",
         QUIB_E_VM_IS_RUNNING},
        {"powering on", CASTREL_VM_POWERING_ON, QUIB_CLONETYPE_FULL, "full/clone.rux",
         QUIB_E_VM_IS_RUNNING},
        {"unknown clone type", 0, 5, "full/clone.rux", QUIB_E_NOT_SUPPORTED},
        {"folder under a file", 0, QUIB_CLONETYPE_FULL, "vm.vmdk/clone.rux",
         QUIB_E_FILE_NAME_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            SourceVM source;
            InlineEngine engine;
            QuibHandle vm = OpenVM(engine, source.cfg);
            CastrelVMOfHandle(vm, NULL)->ruxConnection->powerState = c.powerState;
            std::string dest = source.path(c.dest);
            QuibHandle name = NamedList("clone");
            CHILD_CHECK(Finish(StartCloneWorker(vm, c.cloneType, dest, 0, name)) == c.expected);
            Quib_ReleaseHandle(name);
            CHILD_CHECK(!File_Exists(dest.c_str()));
            CHILD_CHECK(!File_Exists(source.path("full").c_str()));
        });
    }
}

TEST(CastrelVMCloneTest, ThePublicCloneEntryIsNotSupported)
{
    InChild([] {
        SourceVM source;
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        std::string dest = source.path("full/clone.rux");
        CHILD_CHECK(Finish(QuibVM_Clone(vm, 0, QUIB_CLONETYPE_FULL, dest.c_str(), 0, 0, NULL,
                                        NULL)) == QUIB_E_NOT_SUPPORTED);
        CHILD_CHECK(!File_Exists(dest.c_str()));
    });
}

// Carrying the companion over, called directly: a source without companion changes nothing,
// a missing clone configuration is not found, and a companion that is not a VM's is not left
// behind.
TEST(CastrelVMCloneTest, CompanionCarriedOverOrLeftAlone)
{
    struct Case {
        const char *name;
        const char *sourceCompanion;  // NULL: none
        bool cloneConfigExists;
        QuibError expected;
        bool cloneCompanionLeft;
    } cases[] = {
        {"no companion", NULL, true, QUIB_OK, false},
        {"no clone configuration", NULL, false, QUIB_E_FILE_NOT_FOUND, false},
        {"a team's companion", "<Castrel><VMTeam/></Castrel>\n", true, QUIB_E_INCORRECT_FILE_TYPE,
         false},
        {"a VM's companion", "<Castrel><VM><VMId type=\"string\">1</VMId></VM></Castrel>\n", true,
         QUIB_OK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string source = dir.write("src/vm.rux", "config.version = \"8\"\n");
        if (c.sourceCompanion != NULL) {
            dir.write("src/vm.ruxf", std::string("<?xml version=\"1.0\"?>\n") + c.sourceCompanion);
        }
        const std::string cloneText = "config.version = \"8\"\ndisplayName = \"copy\"\n";
        std::string clone = dir.file("dst/copy.rux");
        if (c.cloneConfigExists) {
            dir.write("dst/copy.rux", cloneText);
        }
        EXPECT_EQ(c.expected, CastrelCloneCastrelVMFiles(source.c_str(), clone.c_str(), NULL));
        EXPECT_EQ(c.cloneCompanionLeft, (bool)File_Exists(dir.file("dst/copy.ruxf").c_str()));
        if (c.cloneConfigExists && !c.cloneCompanionLeft) {
            EXPECT_EQ(cloneText, ReadFile(clone));
        }
    }
}

// A new data key; its exported text in *text.
CryptoKey *NewDataKey(std::string *text)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    char *exported = NULL;
    size_t length = 0;
    CHILD_CHECK(CryptoCipher_FromString("AES-128", &cipher) == CRYPTO_ERROR_SUCCESS);
    CHILD_CHECK(CryptoKey_Generate(cipher, &key) == CRYPTO_ERROR_SUCCESS);
    CHILD_CHECK(CryptoKey_Export(key, NULL, &exported, &length) == CRYPTO_ERROR_SUCCESS);
    text->assign(exported, length);
    Crypto_Free(exported, length + 1);
    return key;
}

// A configuration locked for ring, with "dataFileKey" when keyText is not empty.
void WriteEncryptedConfig(const std::string &path, const std::string &keyText,
                          KeySafeUserRing *ring)
{
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, "8", "config.version");
    if (!keyText.empty()) {
        Dict_SetString(dict, keyText.c_str(), "dataFileKey");
    }
    CHILD_CHECK(Dictionary_Rekey(dict, ring) && Dictionary_Write(dict, path.c_str()));
    Dictionary_Free(dict);
}

// An encrypted source's companion is re-keyed for the clone: it opens with the clone's data
// key only. A clone without its own data key is refused and keeps no companion.
TEST(CastrelVMCloneTest, EncryptedCompanionIsRekeyedForTheClone)
{
    struct Case {
        const char *name;
        bool cloneHasKey;
        QuibError expected;
    } cases[] = {
        {"clone with a data key", true, QUIB_OK},
        {"clone without a data key", false, QUIB_E_CRYPTO_NOT_IN_DICTIONARY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            TempDir dir;
            KeySafeUserRing *ring = NULL;
            CHILD_CHECK(KeySafeUserRing_Create(&ring) == 0);
            CHILD_CHECK(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128") == 0);
            std::string sourceKeyText, cloneKeyText;
            CryptoKey *sourceKey = NewDataKey(&sourceKeyText);
            CryptoKey *cloneKey = NewDataKey(&cloneKeyText);
            std::string source = dir.file("src/vm.rux"), clone = dir.file("dst/copy.rux");
            Tool("mkdir -p " + Quote(dir.file("src")) + " " + Quote(dir.file("dst")));
            WriteEncryptedConfig(source, sourceKeyText, ring);
            WriteEncryptedConfig(clone, c.cloneHasKey ? cloneKeyText : "", ring);
            const std::string xml =
                "<?xml version=\"1.0\"?>\n<Castrel><VM><VMId type=\"string\">1</VMId></VM>"
                "</Castrel>\n";
            CastrelFile *store = NULL;
            int type = 0;
            std::string sourceCompanion = dir.write("src/vm.ruxf", xml);
            CHILD_CHECK(CastrelFile_Open(sourceCompanion.c_str(), &store, &type) == QUIB_OK);
            CHILD_CHECK(CastrelFile_SaveEx(store, sourceKey) == QUIB_OK);
            CastrelFile_Release(store);

            CHILD_CHECK(CastrelCloneCastrelVMFiles(source.c_str(), clone.c_str(), ring) ==
                        c.expected);
            std::string companion = dir.file("dst/copy.ruxf");
            if (c.expected != QUIB_OK) {
                CHILD_CHECK(!File_Exists(companion.c_str()));
            } else {
                store = NULL;
                CHILD_CHECK(CastrelFile_OpenEx(companion.c_str(), &store, &type, sourceKey) !=
                            QUIB_OK);
                CHILD_CHECK(CastrelFile_OpenEx(companion.c_str(), &store, &type, cloneKey) ==
                            QUIB_OK);
                char *id = NULL;
                xmlNodePtr group = NULL;
                CHILD_CHECK(CastrelFile_GetValueGroup(store, NULL, "VM", 0, &group) == QUIB_OK);
                CHILD_CHECK(CastrelFile_GetStringValueCopy(store, group, "VMId", 0, &id) ==
                            QUIB_OK);
                CHILD_CHECK(id != NULL && strlen(id) >= 32);
                free(id);
                CastrelFile_Release(store);
            }
            CryptoKey_Free(sourceKey);
            CryptoKey_Free(cloneKey);
            KeySafeUserRing_Destroy(ring);
        });
    }
}

// Two snapshots, the newer one removed without consolidating: the current disk's chain holds a
// delta that nothing needs.
int NeedsConsolidation(const std::string &cfg)
{
    int uid = 0, second = 0;
    CHILD_CHECK(SnapshotCreate(cfg.c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid) == 0);
    CHILD_CHECK(SnapshotCreate(cfg.c_str(), NULL, NULL, "S2", NULL, 0, FALSE, &second) == 0);
    CHILD_CHECK(Snapshot_Delete(cfg.c_str(), NULL, NULL, &second, 1, FALSE, FALSE) == 0);
    return Snapshot_CountConsolidateWorkItems(cfg.c_str(), NULL, NULL);
}

// A VM without VM process is consolidated here and reloaded: the chain is one disk shorter.
TEST(CastrelVMCloneTest, ConsolidatingAVMThatIsOffShortensItsChain)
{
    InChild([] {
        SourceVM source;
        CHILD_CHECK(NeedsConsolidation(source.cfg) == 1);
        CHILD_CHECK(QemuChain(source.path("vm-000002.vmdk")) ==
                    "vm-000002.vmdk > vm-000001.vmdk > vm.vmdk");
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        QuibHandle vm = OpenVM(engine, source.cfg);
        CHILD_CHECK(Finish(QuibVM_ConsolidateDisks(vm, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(LogHas("CastrelExecuteConsolidateSnapshot. Call Reload"));
        CHILD_CHECK(Snapshot_CountConsolidateWorkItems(source.cfg.c_str(), NULL, NULL) == 0);
        CHILD_CHECK(QemuChain(source.path("vm-000001.vmdk")) == "vm-000001.vmdk > vm.vmdk");
        CHILD_CHECK(QemuChecks(source.path("vm-000001.vmdk")));
        CHILD_CHECK(!File_Exists(source.path("vm-000002.vmdk").c_str()));
        CHILD_CHECK(ConfigHasLine(source.cfg, "ide0:0.fileName = \"vm-000001.vmdk\""));
    });
}

std::vector<std::string> LinesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t StandInLogCount(const StandIn &rux, const std::string &needle)
{
    size_t count = 0;
    for (const std::string &line : LinesOf(rux.home.dir().file("vm/ombrix.log"))) {
        count += line.find(needle) != std::string::npos;
    }
    return count;
}

bool StandInLogged(const StandIn &rux, const std::string &needle)
{
    return StandInLogCount(rux, needle) > 0;
}

// A running VM consolidates and forks in its own process; the refusals of both come before
// any request.
TEST(CastrelVMCloneTest, ARunningVMConsolidatesAndForksThroughItsProcess)
{
    InChild([] {
        StandIn rux("", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.vmdk\"\n");
        std::string folder = rux.cfg.substr(0, rux.cfg.rfind('/'));
        Snapshot_Init(FALSE);
        Tool("cd " + Quote(folder) +
             " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse a.vmdk 1M");
        CHILD_CHECK(NeedsConsolidation(rux.cfg) == 1);
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, rux.cfg);
        CHILD_CHECK(CastrelVMOfHandle(vm, NULL)->ruxConnection->automationAsyncSocket != NULL);

        CHILD_CHECK(Finish(QuibVM_ConsolidateDisks(vm, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(StandInLogged(rux, "automation: op 40"));
        CHILD_CHECK(Snapshot_CountConsolidateWorkItems(rux.cfg.c_str(), NULL, NULL) == 0);
        CHILD_CHECK(QemuChain(folder + "/a-000001.vmdk") == "a-000001.vmdk > a.vmdk");

        CHILD_CHECK(Finish(QuibVM_Fork(vm, "child.rux", "tag", 0x3, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(StandInLogged(rux, "automation: fork child.rux (tag) option 1"));
        CHILD_CHECK(Finish(QuibVM_Fork(vm, "other.rux", "", 0x2, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(StandInLogged(rux, "automation: fork other.rux () option 0"));

        struct Case {
            const char *name;
            uint32 recordReplayState;
            bool fork;
            const char *config;
            const char *second;
            QuibError expected;
        } cases[] = {
            {"fork without second string", 0, true, "child.rux", NULL, QUIB_E_INVALID_ARG},
            {"fork invalid UTF-8", 0, true, "ch\xc3ld.rux", "", QUIB_E_INVALID_UTF8_STRING},
            {"fork recording", 0x1, true, "child.rux", "", QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING},
            {"fork replaying", 0x2, true, "child.rux", "", QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"consolidate recording", 0x1, false, NULL, NULL,
             QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING},
            {"consolidate replaying", 0x2, false, NULL, NULL, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
        };
        for (const Case &c : cases) {
            SetRecordReplayState(vm, c.recordReplayState);
            QuibHandle job = c.fork ? QuibVM_Fork(vm, c.config, c.second, 0, 0, NULL, NULL)
                                    : QuibVM_ConsolidateDisks(vm, 0, NULL, NULL);
            if (Finish(job) != c.expected) {
                fprintf(stderr, "case %s\n", c.name);
                _exit(1);
            }
        }
        SetRecordReplayState(vm, 0);
        CHILD_CHECK(StandInLogCount(rux, "automation: op 86") == 2);
        CHILD_CHECK(StandInLogCount(rux, "automation: op 40") == 1);
    });
}

// A fork needs the VM process.
TEST(CastrelVMCloneTest, ForkingAVMThatIsOffIsRefused)
{
    InChild([] {
        SourceVM source;
        InlineEngine engine;
        QuibHandle vm = OpenVM(engine, source.cfg);
        CHILD_CHECK(Finish(QuibVM_Fork(vm, "child.rux", "", 0, 0, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
    });
}

}  // namespace
