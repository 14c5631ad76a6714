// The guest's screen: capture replies and their image range, the capture of the VM process
// stand-in (a PNG), and the resolution and monitor-layout commands written to the VM's DUDO
// tree in one transaction and finished by their status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelDudoVM.h"
#include "castrelSnapshotInfo.h"
#include "castrelVMDisplay.h"

using namespace castrel_test;

namespace {

struct Capture {
    QuibError error = QUIB_E_FAIL;
    int32 size = -1;  // -1: no size in the job
    std::string image;
    bool hasData = false;
};

Capture ResultOf(QuibHandle job)
{
    PumpUntilDone(job);
    Capture result;
    result.error = QuibJob_GetError(job);
    if (QuibJob_GetNumProperties(job, JOB_RESULT_SCREEN_IMAGE_SIZE) > 0) {
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_SCREEN_IMAGE_SIZE, &result.size, 0) ==
                    QUIB_OK);
    }
    result.hasData = QuibJob_GetNumProperties(job, JOB_RESULT_SCREEN_IMAGE_DATA) > 0;
    if (result.hasData) {
        int32 length = 0;
        uint8 *data = NULL;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_SCREEN_IMAGE_DATA, &length, &data, 0) ==
                    QUIB_OK);
        result.image.assign((const char *)data, length);
        free(data);
    }
    Quib_ReleaseHandle(job);
    return result;
}

Bytes BodyWithImage(uint32 imageOffset, const std::string &image)
{
    Bytes body = Words({0, imageOffset});
    body.insert(body.end(), image.begin(), image.end());
    return body;
}

TEST(VMDisplayTest, CaptureRepliesAndTheirImageRange)
{
    struct Case {
        const char *name;
        QuibError replyError;
        Bytes body;
        QuibError error;
        std::string image;
    } cases[] = {
        {"image after the fixed words", QUIB_OK, BodyWithImage(59, "\x89PNG\r\n"), QUIB_OK,
         "\x89PNG\r\n"},
        {"empty image", QUIB_OK, BodyWithImage(59, ""), QUIB_OK, ""},
        {"image starts later", QUIB_OK, BodyWithImage(61, "..abc"), QUIB_OK, "abc"},
        {"no body", QUIB_OK, {}, QUIB_E_INVALID_MESSAGE_BODY, ""},
        {"body shorter than the fixed words", QUIB_OK, Words({0}), QUIB_E_INVALID_MESSAGE_BODY, ""},
        {"offset past the message", QUIB_OK, BodyWithImage(70, "abc"), QUIB_E_INVALID_MESSAGE_BODY,
         ""},
        {"offset inside the header", QUIB_OK, BodyWithImage(10, "abc"), QUIB_E_INVALID_MESSAGE_BODY,
         ""},
        {"largest offset", QUIB_OK, BodyWithImage(0xFFFFFFFF, "abc"), QUIB_E_INVALID_MESSAGE_BODY,
         ""},
        {"error reply", QUIB_E_OP_NOT_SUPPORTED_ON_GUEST, BodyWithImage(59, "abc"),
         QUIB_E_OP_NOT_SUPPORTED_ON_GUEST, ""},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.name);
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            // Capturing has no replay check.
            t.vm->ownRuntime.recordReplayState = 0x2;
            QuibHandle job = QuibVM_CaptureScreenImage(t.handle, 7, 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(request.size() == QUIB_CAPTURE_SCREEN_REQUEST_LENGTH);
            CHILD_CHECK(At32(request, offsetof(QuibCommandRequestHeader, opCode)) == 58);
            CHILD_CHECK(Bytes(request.begin() + 51, request.end()) == Words({7, 0xFFFFFFFF, 0}));
            t.Reply(request, c.replyError, c.body);
            Capture result = ResultOf(job);
            CHILD_CHECK(result.error == c.error);
            CHILD_CHECK(result.size == (int32)c.image.size());
            CHILD_CHECK(result.hasData == !c.image.empty() && result.image == c.image);
        });
    }
    InChild([] {
        InlineEngine engine;
        TestVM t;
        Capture result = ResultOf(QuibVM_CaptureScreenImage(t.handle, 0, 0, NULL, NULL));
        CHILD_CHECK(result.error == QUIB_E_VM_NOT_RUNNING);
    });
}

// The stand-in answers with a PNG test pattern: the job's size is the file's, and pngcheck
// accepts the bytes.
TEST(VMDisplayTest, CaptureOfTheVMProcessIsAPng)
{
    InChild([] {
        StandIn rux("", "", {"ombrix.test.captureSize=80x60"});
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        Capture result = ResultOf(QuibVM_CaptureScreenImage(vm, 1, 0, NULL, NULL));
        CHILD_CHECK(result.error == QUIB_OK && result.hasData);
        CHILD_CHECK(result.size == (int32)result.image.size());
        CHILD_CHECK(result.image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
        std::string file = rux.home.dir().write("capture.png", result.image);
        std::string out;
        if (ombrix::test::RunCommand("command -v pngcheck >/dev/null", &out) == 0) {
            std::string check = ombrix::test::RunTool("pngcheck " + file);
            CHILD_CHECK(check.find("OK") != std::string::npos);
            CHILD_CHECK(check.find("80x60") != std::string::npos);
        }
        std::string log = ombrix::test::ReadFile(rux.home.dir().file("vm/ombrix.log"));
        CHILD_CHECK(log.find("screen capture type 1") != std::string::npos);
        Quib_ReleaseHandle(vm);
    });
}

// The VM's tree for the MKS commands and the guest's capabilities.
struct MksVM : DudoVM, VMPeer {
    // withHeight FALSE leaves the resolution's height out of the tree: writing it fails.
    explicit MksVM(DudoDbH db, bool withHeight = true) : DudoVM(db), VMPeer(vm, handle)
    {
        Declare(db, "/vm/", "guest", DUDO_TYPE_NONE);
        Declare(db, "/vm/guest/", "caps", DUDO_TYPE_NONE);
        Declare(db, "/vm/guest/caps/", "resolutionSet", DUDO_TYPE_BOOL);
        Declare(db, "/vm/guest/caps/", "displayTopologySet", DUDO_TYPE_BOOL);
        Declare(db, "/vm/", "mks", DUDO_TYPE_NONE);
        Declare(db, "/vm/mks/", "cmd", DUDO_TYPE_NONE);
        const std::string cmd = "/vm/mks/cmd/##/";
        Declare(db, "/vm/mks/cmd/", "##", DUDO_TYPE_NONE);
        Declare(db, cmd, "status", DUDO_TYPE_STR);
        Declare(db, cmd + "status/", "error", DUDO_TYPE_NONE);
        Declare(db, cmd + "status/error/", "errMsg", DUDO_TYPE_STR);
        Declare(db, cmd + "status/error/", "errCode", DUDO_TYPE_INT);
        Declare(db, cmd, "op", DUDO_TYPE_STR);
        Declare(db, cmd + "op/", "resolutionSet", DUDO_TYPE_NONE);
        Declare(db, cmd + "op/resolutionSet/", "in", DUDO_TYPE_NONE);
        Declare(db, cmd + "op/resolutionSet/in/", "width", DUDO_TYPE_INT);
        if (withHeight) {
            Declare(db, cmd + "op/resolutionSet/in/", "height", DUDO_TYPE_INT);
        }
        const std::string topology = cmd + "op/setDisplayTopology/";
        Declare(db, cmd + "op/", "setDisplayTopology", DUDO_TYPE_NONE);
        Declare(db, topology, "in", DUDO_TYPE_NONE);
        Declare(db, topology + "in/", "extents", DUDO_TYPE_NONE);
        Declare(db, topology + "in/extents/", "#", DUDO_TYPE_NONE);
        for (const char *name : {"x", "y", "width", "height"}) {
            Declare(db, topology + "in/extents/#/", name, DUDO_TYPE_INT);
        }
        vm->ownRuntime.powerState = CASTREL_VM_POWERED_ON;
        Set("/vm/guest/caps/resolutionSet", "1");
        Set("/vm/guest/caps/displayTopologySet", "1");
        CHILD_CHECK(Dudo_AllocCtx(db, &watcher) >= 0);
        CHILD_CHECK(Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_FN, (uintptr_t)Changes) >= 0);
        CHILD_CHECK(Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_CTX, (uintptr_t)this) >= 0);
        CHILD_CHECK(Dudo_RegisterCallback(watcher, "/vm/", DUDO_CB_SUBTREE | DUDO_CB_LIST, this) >=
                    0);
    }
    // The committed changes below "/vm/", as the store delivers them (pending paths merged).
    static void Changes(void *self, void *, DudoUpdateInfo *updates)
    {
        MksVM *t = (MksVM *)self;
        std::vector<std::string> paths;
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            std::string path = u->path;
            if (path.size() > 1 && path.back() == '/') {
                path.pop_back();
            }
            paths.push_back(path);
        }
        t->deliveries.push_back(paths);
    }
    // Turns the loop until a change of the test's own arrives: every change committed before
    // it has been delivered then. The paths delivered below "mks/cmd/".
    std::vector<std::string> CommittedCommandPaths()
    {
        deliveries.clear();
        Set("/vm/status/busy/progress", std::to_string(++fence));
        std::vector<std::string> commands;
        bool fenced = false;
        for (int i = 0; i < 500 && !fenced; i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            Dudo_DeliverCallbacks(watcher);
            for (const auto &paths : deliveries) {
                for (const std::string &path : paths) {
                    fenced = fenced || path == "/vm/status/busy/progress";
                    if (path.rfind("/vm/mks/cmd/", 0) == 0) {
                        commands.push_back(path);
                    }
                }
            }
        }
        CHILD_CHECK(fenced);
        return commands;
    }
    int fence = 0;
    DudoCtxH watcher = NULL;
    std::vector<std::vector<std::string>> deliveries;
};

QuibHandle Monitor(int32 x, int32 y, int32 width, int32 height)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    CHILD_CHECK(QuibPropertyList_AppendProperties(
                    list, GUEST_MONITOR_X_COORDINATE, x, GUEST_MONITOR_Y_COORDINATE, y,
                    GUEST_MONITOR_WIDTH, width, GUEST_MONITOR_HEIGHT, height, 0) == QUIB_OK);
    return list;
}

TEST(VMDisplayTest, ResolutionIsOneCommandFinishedByItsStatus)
{
    struct Case {
        const char *status;
        QuibError error;
    } cases[] = {
        {"done", QUIB_OK},
        {"canceled", QUIB_E_CANCELLED},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.status);
        InChild([&] {
            InlineEngine engine;
            MksVM t(engine.app.db);
            QuibHandle job = QuibVM_SetScreenResolutionInGuest(t.handle, 1024, 768, NULL, NULL);
            std::vector<std::string> paths = t.CommittedCommandPaths();
            CHILD_CHECK(std::count(paths.begin(), paths.end(),
                                   "/vm/mks/cmd/##1/op/resolutionSet/in/height") == 1);
            CHILD_CHECK(t.Get("/vm/mks/cmd/##1/op") == "resolutionSet");
            CHILD_CHECK(t.Get("/vm/mks/cmd/##1/op/resolutionSet/in/width") == "1024");
            CHILD_CHECK(t.Get("/vm/mks/cmd/##1/op/resolutionSet/in/height") == "768");
            Bool done = TRUE;
            CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done);
            t.Set("/vm/mks/cmd/##1/status", c.status);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
        });
    }
}

TEST(VMDisplayTest, TopologyWritesOneExtentsElementPerMonitor)
{
    InChild([] {
        InlineEngine engine;
        MksVM t(engine.app.db);
        QuibHandle monitors[2] = {Monitor(0, 0, 1024, 768), Monitor(1024, -10, 800, 600)};
        QuibHandle job = QuibVM_SetDisplayTopologyInGuest(t.handle, monitors, 2, NULL, NULL);
        // The op holds its own references.
        Quib_ReleaseHandle(monitors[0]);
        Quib_ReleaseHandle(monitors[1]);
        const std::string rel = "op/setDisplayTopology/in/extents/";
        CHILD_CHECK(t.Get("/vm/mks/cmd/##1/op") == "setDisplayTopology");
        const std::string extents = "/vm/mks/cmd/##1/" + rel;
        const char *expected[2][4] = {{"0", "0", "1024", "768"}, {"1024", "-10", "800", "600"}};
        const char *names[4] = {"x", "y", "width", "height"};
        for (int i = 0; i < 2; i++) {
            for (int n = 0; n < 4; n++) {
                std::string path = extents + "#0000000" + std::to_string(i) + "/" + names[n];
                CHILD_CHECK(t.Get(path) == expected[i][n]);
            }
        }
        t.Set("/vm/mks/cmd/##1/status", "done");
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
    });
}

// Refusals come before anything is written to the VM's tree.
TEST(VMDisplayTest, RefusedDisplayCommandsWriteNothing)
{
    enum Call { kResolution, kTopology, kEmptyTopology, kTopologyOfAVMList };
    struct Case {
        const char *name;
        Call call;
        std::function<void(MksVM &)> setUp;
        QuibError error;
        bool withHeight = true;
    } cases[] = {
        {"a failed write of the resolution", kResolution, [](MksVM &) {}, QUIB_E_DUDO, false},
        {"guest cannot set the resolution", kResolution,
         [](MksVM &t) { t.Set("/vm/guest/caps/resolutionSet", "0"); },
         QUIB_E_OP_NOT_SUPPORTED_ON_GUEST},
        {"guest cannot set the topology", kTopology,
         [](MksVM &t) { t.Set("/vm/guest/caps/displayTopologySet", "0"); },
         QUIB_E_OP_NOT_SUPPORTED_ON_GUEST},
        {"not powered on", kResolution,
         [](MksVM &t) { t.vm->ownRuntime.powerState = CASTREL_VM_POWERED_OFF; },
         QUIB_E_VM_NOT_RUNNING},
        {"replaying", kTopology, [](MksVM &t) { t.vm->ownRuntime.recordReplayState = 0x2; },
         QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
        {"no topology", kEmptyTopology, [](MksVM &) {}, QUIB_E_INVALID_ARG},
        {"a monitor that is no property list", kTopologyOfAVMList, [](MksVM &) {},
         QUIB_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.name);
        InChild([&] {
            InlineEngine engine;
            MksVM t(engine.app.db, c.withHeight);
            c.setUp(t);
            QuibHandle monitor = Monitor(0, 0, 640, 480);
            QuibHandle monitors[2] = {monitor, c.call == kTopologyOfAVMList ? t.handle : monitor};
            QuibHandle job =
                c.call == kResolution
                    ? QuibVM_SetScreenResolutionInGuest(t.handle, 640, 480, NULL, NULL)
                    : QuibVM_SetDisplayTopologyInGuest(
                          t.handle, monitors, c.call == kEmptyTopology ? 0 : 2, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
            // Nothing was committed: a failure inside the command's transaction aborts it.
            CHILD_CHECK(t.CommittedCommandPaths().empty());
            Quib_ReleaseHandle(monitor);
        });
    }
}

}  // namespace
