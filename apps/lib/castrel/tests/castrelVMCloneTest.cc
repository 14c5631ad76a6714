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
#include "castrelTestEngine.h"
#include "castrelVMClone.h"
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
        fprintf(stderr, "clone error %lld\n", (long long)QuibJob_GetError(job));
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
}  // namespace
