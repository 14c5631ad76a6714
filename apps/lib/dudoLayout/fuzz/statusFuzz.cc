// An executor's writes to the element of a command, a request or a job, chosen by the fuzzer:
// status words, percent, code and message texts (any bytes), the status unset, the element
// removed, changes after the end, with the loop turned between some of them. The object ends
// at most once, never with both done and abort, and an element that goes ends it.
#include <stdint.h>

#include <string>

#include "dudoLayoutMgr.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "hostServicesSchema.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "unicode.h"

namespace {

namespace rpc = dudoLayout::rpc;

const char kCmds[] = "/host2/#l/util/memory/cmd/";
const char kReqs[] = "/user/hintsState/req/";
const char kReqSlot[] = "/user/hintsState/new/";
const char kJobs[] = "/vm/#f/rux/upgradeJob/";

struct World {
    World()
    {
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        Dudo_AllocDb(&db);
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchemaTable_Declare(&decl, &hostservices::kDatabase);
        Dudo_AllocCtx(db, &executor);
        root = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = new rpc::Mgr(root, nullptr);
    }
    DudoDbH db = nullptr;
    IDudoPoll *poll = nullptr;
    DudoCtxH executor = nullptr;
    dudo::Ctx root;
    rpc::Mgr *mgr = nullptr;
};

World &TheWorld()
{
    static World *world = [] {
        Unicode_Init(0, NULL, NULL);
        return new World;
    }();
    return *world;
}

void Turn(int turns)
{
    for (int i = 0; i < turns; i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
}

// What the object's slots saw.
struct Outcome {
    int done = 0;
    int aborts = 0;
    int completed = 0;

    template <class Impl>
    void Watch(Impl &impl)
    {
        impl.ConnectProgress([](int, const utf::string &) {});
        impl.ConnectDone([this] { done++; });
        impl.ConnectAbort([this](bool, const cui::Error &) { aborts++; });
        impl.mCompletedSignal.connect([this](const auto &) { completed++; });
    }
    void Check() const
    {
        if (completed > 1 || done + aborts > 1 || done + aborts > completed) {
            __builtin_trap();
        }
    }
};

// The nodes an executor writes, relative to the element: the status word's children differ
// between commands and requests or jobs.
struct Nodes {
    const char *percent;
    const char *message;
    const char *code;
};

const Nodes kCmdNodes = {"status/inProgress/percentDone/", "status/inProgress/statusMessage/",
                         "status/error/errCode/"};
const Nodes kProgressNodes = {"status/progress/", "status/error/text/", "status/error/text/"};

// Plays the executor's writes from the input; the loop turns where the input asks.
void Execute(fuzz::Input &in, const std::string &element, const Nodes &nodes,
             const Outcome &outcome)
{
    DudoCtxH executor = TheWorld().executor;
    while (in.Left() > 0) {
        uint8_t step = in.Byte();
        std::string text = (step & 7) <= 3 ? in.Piece() : std::string();
        switch (step & 7) {
            case 0:
                Dudo_Set(executor, (element + "status/").c_str(), text.c_str());
                break;
            case 1:
                Dudo_Set(executor, (element + nodes.percent).c_str(), text.c_str());
                break;
            case 2:
                Dudo_Set(executor, (element + nodes.message).c_str(), text.c_str());
                break;
            case 3:
                Dudo_Set(executor, (element + nodes.code).c_str(), text.c_str());
                break;
            case 4:
                Dudo_Unset(executor, (element + "status/").c_str());
                break;
            case 5:
                Dudo_Unset(executor, element.c_str());
                break;
            case 6:
                Dudo_Set(executor, (element + "allowCancel/").c_str(), "1");
                break;
            default:
                break;
        }
        if (step & 0x80) {
            Turn(2);
        }
        outcome.Check();
    }
}

// Invokes the object, plays the input, then removes the element, which ends it.
template <class Handle>
void Run(Handle handle, fuzz::Input &in, const Nodes &nodes)
{
    Outcome outcome;
    outcome.Watch(*handle.operator->());
    std::string element = handle->GetPath().c_str();
    try {
        handle->Invoke();
    } catch (const dudo::Error &) {
        return;
    }
    Turn(1);
    Execute(in, element, nodes, outcome);
    Turn(2);
    Dudo_Unset(TheWorld().executor, element.c_str());
    Turn(3);
    outcome.Check();
    if (outcome.completed != 1) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    World &world = TheWorld();
    fuzz::Input in(data, size);
    switch (in.Byte() % 3) {
        case 0:
            Run(world.mgr->NewCmd(utf::string(kCmds) + "##/", "getVmMaxMb"), in, kCmdNodes);
            break;
        case 1:
            Dudo_Unset(world.executor, kReqSlot);
            Run(world.mgr->NewReq(utf::string(kReqs) + "#/"), in, kProgressNodes);
            Dudo_Unset(world.executor, kReqSlot);
            break;
        default:
            Run(world.mgr->NewJob(utf::string(kJobs) + "#/"), in, kProgressNodes);
            break;
    }
    Turn(1);
    return 0;
}
