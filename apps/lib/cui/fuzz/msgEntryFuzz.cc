// Message entries as a VM process may post them: fuzzer-chosen type, id, text (any bytes),
// button set, default and cancel choices, custom choices and a prior answer, in either list of
// a VM. Each entry is handed to a message and answered through the test UI layer; nothing
// may crash, and an entry whose dialogs were answered is answered in the tree.
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cuiMsgMgrDUDO.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

const char kVM[] = "/vm/#f/";

struct World {
    World() : vm(kVM), vmMsgs("/vm/#f/msg/"), mksMsgs("/vm/#f/mks/msg/")
    {
        vmMsgs.Start(&vm);
        mksMsgs.Start(&vm);
    }
    ombrix::test::CuiTestDb db;
    cui::VM vm;
    cui::MsgMgrDUDO vmMsgs;
    cui::MsgMgrDUDO mksMsgs;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    World &world = TheWorld();
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();
    std::string list = (flags & 1) ? "/vm/#f/mks/msg/" : "/vm/#f/msg/";
    world.db.Set("/user/hintsState/val/hideAll", (flags & 2) ? "1" : "0");
    std::vector<std::pair<std::string, std::string>> fields = {
        {"type", in.Piece()},          {"id", in.Piece()},
        {"text", in.Piece()},          {"choiceType", in.Piece()},
        {"defaultChoice", in.Piece()}, {"cancelChoice", in.Piece()},
    };
    if (flags & 4) {
        fields.push_back({"input/choice", in.Piece()});
    }
    for (int n = in.Byte(); n > 0 && in.Left() > 0; n--) {
        std::string element = "choiceType/custom/choice/#" + std::to_string(n) + "/";
        fields.push_back({element + "id", in.Piece()});
        fields.push_back({element + "text", in.Piece()});
    }

    auto dialogs = std::make_unique<ombrix::test::TestDlgMgr>();
    world.vm.SetDlgMgr(dialogs.get());
    std::string entry = world.db.Post(list, fields);
    Turn(3);
    for (size_t i = 0; i < dialogs->dialogs().size(); i++) {
        dialogs->Answer(i, in.Byte(), in.Byte() & 1);
    }
    Turn(3);
    bool answered = !world.db.Get(entry + "input/choice").empty();
    if (dialogs->Count("question") + dialogs->Count("squestion") + dialogs->Count("info") +
                dialogs->Count("hint") + dialogs->Count("warning") >
            0 &&
        !answered) {
        __builtin_trap();
    }
    // A removed entry ends its message; the manager's dialogs go with it.
    Dudo_Unset(world.db.peer, entry.c_str());
    dialogs.reset();
    Turn(2);
    return 0;
}
