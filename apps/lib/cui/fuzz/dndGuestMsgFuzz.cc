// Messages of a version 3 guest mixed with the user interface's operations, in any order,
// on a drag-and-drop model with a console. The input is a stream of chunks, each a 16-bit
// little-endian length and that many bytes: a first byte of 0xff hands the rest to the
// protocol's message handler, any other byte picks an operation whose arguments come from
// the rest (positions from its next bytes, a clipboard from the bytes after them, which may
// not parse). Nothing may stop the program and the state stays one of the model's.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiDnD.h"
#include "cuiDnDRpcV3.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMGuestDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

void CheckState(const cui::dnd::DnD &dnd)
{
    int state = dnd.GetState();
    if (state < 0 || state > 8 || state == 6) {
        abort();
    }
}

int32 Pos(const std::string &args, size_t at)
{
    return at < args.size() ? (int8_t)args[at] : -1;
}

void Operate(cui::dnd::DnD &dnd, cui::MKS &mks, uint8_t op, const std::string &args)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    std::string rest = args.size() > 2 ? args.substr(2) : "";
    bool parsed = CPClipboard_Unserialize(&clip, rest.data(), rest.size());
    const CPClipboard *given = parsed ? &clip : nullptr;
    int32 x = Pos(args, 0);
    int32 y = Pos(args, 1);
    switch (op % 12) {
        case 0:
            dnd.TargetDragEnter(given);
            break;
        case 1:
            dnd.TargetMouseUpdate(x, y, (op & 0x10) != 0);
            break;
        case 2:
            dnd.TargetDrop(given, x, y);
            break;
        case 3:
            dnd.DragLeave(x, y);
            break;
        case 4:
            dnd.TargetCancel();
            break;
        case 5:
            dnd.SourceCancel();
            break;
        case 6:
            dnd.SourceDrop(DROP_EFFECT_COPY);
            break;
        case 7:
            dnd.SourceUpdateDetWnd((op & 0x10) != 0, (uint32)x);
            break;
        case 8:
            mks.attemptDnDUngrabChanged.emit();
            break;
        case 9:
            mks.grabStateChanged.emit();
            break;
        case 10:
            dnd.SourceSetDropDestination(cui::DoneSlot(), cui::AbortSlot(), "/nowhere/");
            break;
        default:
            dnd.IsDragIdle();
            break;
    }
    CPClipboard_Destroy(&clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    ombrix::test::CuiTestDb db;
    dudoLayout::rpc::Mgr rpcMgr(cui::NewCtx(), nullptr);
    cui::SetRpcMgr(&rpcMgr);
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    for (const char *node : {"guestCapable", "hostCapable", "dndEnable", "ghCapable"}) {
        db.Set(kVM + "rux/dnd/cap/" + node, "1");
    }
    db.Set(kVM + "rux/dnd/cap/dndGuestVersion", "3");
    try {
        cui::VM vm(kVM.c_str());
        cui::VMGuestDUDO guest(db.root, kVM.c_str());
        cui::VMStatusDUDO status(db.root, &vm);
        cui::MKS mks(nullptr, &vm);
        vm.SetMKS(&mks);
        cui::dnd::DnD dnd(vm, &guest, &status);
        size_t at = 0;
        while (size - at >= 2 && dnd.GetRpc() != nullptr) {
            size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            const uint8 *chunk = data + at + 2;
            at += 2 + length;
            if (length > 0 && chunk[0] == 0xff) {
                auto *rpc = dynamic_cast<cui::dnd::DnDRpcV3 *>(dnd.GetRpc());
                rpc->OnRecvMsg(chunk + 1, length - 1);
            } else if (length > 0) {
                Operate(dnd, mks, chunk[0],
                        std::string(reinterpret_cast<const char *>(chunk + 1), length - 1));
            }
            CheckState(dnd);
        }
        vm.ClearMKS(&mks);
        CheckState(dnd);
    } catch (const cui::Error &) {
    }
    cui::SetRpcMgr(nullptr);
    return 0;
}
