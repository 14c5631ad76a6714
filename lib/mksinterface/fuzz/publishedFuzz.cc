// What the VM process publishes below a VM for its console: the input is pairs of a path
// (below the VM) and a value, each set by a context of the VM process's own;
// the interface's watches then run on the loop. The screens it reports are never inverted,
// and its messages and states are readable whatever was set.
#include <stdint.h>
#include <string.h>

#include <string>

#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "mksInterface.h"
#include "onPoll.h"
#include "pollRegistry.h"

namespace {

const char kVM[] = "/vm/#1/";

void CheckScreens(MKSInterface *, uint32, const Rect *rects, int32 count)
{
    for (int32 i = 0; i < count; i++) {
        if (rects[i].right < rects[i].left || rects[i].bottom < rects[i].top) {
            __builtin_trap();
        }
    }
}

void ReadMessage(MKSInterface *, uint32, MKSInterfaceMsg *msg)
{
    volatile size_t sink = 0;
    for (const char *text : {msg->type, msg->text, msg->choiceType}) {
        sink = sink + (text != NULL ? strlen(text) : 0);
    }
    for (int32 i = 0; i < msg->numCustomChoices; i++) {
        sink = sink + (msg->customChoices[i].text != NULL ? strlen(msg->customChoices[i].text) : 0);
    }
    msg->choice = msg->defaultChoice;
}

struct Setup {
    DudoCtxH vmProcess = NULL;
};

Setup *Prepare()
{
    fuzz::Prepare();
    DudoDbH db = NULL;
    Dudo_AllocDb(&db);
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    DudoSchema_DeclareVM(&state);
    Poll_InitDefault();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    MKSInterface_Init(db, poll);
    Setup *setup = new Setup;
    Dudo_AllocCtx(db, &setup->vmProcess);
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup *setup = Prepare();
    DudoCtxH vm = setup->vmProcess;
    MKSInterfaceCallbacks callbacks = {};
    callbacks.presentChanged = [](MKSInterface *, uint32, int8) {};
    callbacks.grabStateChanged = [](MKSInterface *, uint32, MKSInterfaceGrabState) {};
    callbacks.releaseEvent = [](MKSInterface *, uint32, Bool) {};
    callbacks.virtualScreenChanged = [](MKSInterface *, uint32) {};
    callbacks.windowStateChanged = [](MKSInterface *, uint32, MKSInterfaceWindowState) {};
    callbacks.hookedKeyPressed = [](MKSInterface *, uint32, const char *) {};
    callbacks.msgEvent = ReadMessage;
    callbacks.resolutionSetDone = [](MKSInterface *, uint32, int32, Bool) {};
    callbacks.resolutionSetCapChanged = [](MKSInterface *, uint32, Bool) {};
    callbacks.remoteConnectedChanged = [](MKSInterface *, uint32, Bool) {};
    callbacks.remoteCanReconnectChanged = [](MKSInterface *, uint32, Bool) {};
    callbacks.localConsolesChanged = [](MKSInterface *, uint32) {};
    callbacks.displayTopologyChanged = CheckScreens;
    MKSInterface *iface = MKSInterface_Create(kVM, &callbacks, 1);
    if (iface == NULL) {
        return 0;
    }
    fuzz::Input input(data, size);
    for (int pairs = 0; input.Left() > 0 && pairs < 32; pairs++) {
        std::string path = kVM + input.Piece();
        std::string value = input.Piece();
        Dudo_Set(vm, path.c_str(), value.c_str());
    }
    for (int turn = 0; turn < 8; turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
    MKSInterface_GetGrabState(iface);
    MKSInterface_GetWindowState(iface);
    MKSInterface_Destroy(iface);
    for (const char *node : {"/vm/#1/mks/", "/vm/#1/guest/"}) {
        Dudo_Unset(vm, node);
    }
    return 0;
}
