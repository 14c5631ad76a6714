// What the fuzz targets over drag and drop share: one database and command manager for all
// inputs (declaring the VM's schema costs more than a whole input), the sweep that leaves it
// as it was, a VM with a console whose guest speaks one drag-and-drop version, over a private
// host root, the user interface's operations on a model with their arguments taken from
// bytes, and the states the model may be in.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cpClipboard.h"
#include "cuiDnD.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMGuestDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace cuifuzz {

const std::string kDnDVM = "/vm/#abc/";
// The drag-and-drop command queues (protocol 3's packet channel uses them too), guest to host
// and host to guest.
const char *const kDnDQueues[] = {"rux/dnd/gh/cmd/##/", "rux/dnd/hg/cmd/##/"};
const std::string kDnDFeedback = kDnDVM + "rux/dnd/hg/feedback";

// The database, with the command manager installed, made once.
inline ombrix::test::CuiTestDb &DnDDb()
{
    struct World {
        World() { cui::SetRpcMgr(new dudoLayout::rpc::Mgr(cui::NewCtx(), nullptr)); }
        ombrix::test::CuiTestDb db;
    };
    static World *world = new World();
    return world->db;
}

// The elements of both queues.
inline std::vector<std::string> DnDCommands(ombrix::test::CuiTestDb &db)
{
    std::vector<std::string> elements;
    for (const char *queue : kDnDQueues) {
        for (dudo::ChildIterator it = db.root[(kDnDVM + queue).c_str()].Iterate(); it.IsValid();
             ++it) {
            std::string element = (*it).c_str();
            elements.push_back(element + (element.back() == '/' ? "" : "/"));
        }
    }
    return elements;
}

// Every command left fails and its element goes (an array unset drops the stored nodes only;
// a plain one visits every operation the queue declares), and the feedback node is unset.
inline void SweepDnD(ombrix::test::CuiTestDb &db)
{
    const std::vector<std::string> left = DnDCommands(db);
    for (const std::string &element : left) {
        if (db.Get(element + "status").empty()) {
            db.Set(element + "status", "error");
        }
    }
    Turn();
    for (const std::string &element : left) {
        Dudo_LocalArrayUnset(db.peer, element.c_str(), TRUE);
    }
    Dudo_Unset(db.peer, kDnDFeedback.c_str());
    Turn();
}

// The guest's version, set before a model reads it (the capabilities are set once, with the
// console); the loop is turned so that the guest aspect has seen a change.
inline void DeclareDnDGuest(ombrix::test::CuiTestDb &db, const char *version)
{
    const std::string node = kDnDVM + "rux/dnd/cap/dndGuestVersion";
    if (db.Get(node) != version) {
        db.Set(node, version);
        Turn();
    }
}

// The VM with its guest and status aspects and a console, made once (their watches cost more
// than an input); each input makes its own model over them and attaches the console.
struct DnDConsole {
    explicit DnDConsole(ombrix::test::CuiTestDb &db)
        : vm(kDnDVM.c_str()),
          guest(db.root, kDnDVM.c_str()),
          status(db.root, &vm),
          mks(nullptr, &vm)
    {
    }

    static DnDConsole &Get()
    {
        static DnDConsole *console = [] {
            // Staging folders for the guest's files are made below a private host root.
            const std::string root = fuzz::ScratchFolder() + "/root";
            mkdir(root.c_str(), 0755);
            mkdir((root + "/tmp").c_str(), 0755);
            setenv("OMBRIX_ROOT", root.c_str(), 1);
            ombrix::test::CuiTestDb &db = DnDDb();
            db.Set(kDnDVM + "cfgPath", "/vms/a/a.rux");
            for (const char *node : {"guestCapable", "hostCapable", "dndEnable", "ghCapable"}) {
                db.Set(kDnDVM + "rux/dnd/cap/" + node, "1");
            }
            DeclareDnDGuest(db, "0");
            return new DnDConsole(db);
        }();
        return *console;
    }

    cui::VM vm;
    cui::VMGuestDUDO guest;
    cui::VMStatusDUDO status;
    cui::MKS mks;
};

// Every input's start: the fuzz support prepared, Unicode up once, the database made once.
inline ombrix::test::CuiTestDb &BeginDnDInput()
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    return DnDDb();
}

// The console, attached, over a guest of the given drag-and-drop version.
inline DnDConsole &DnDConsoleFor(ombrix::test::CuiTestDb &db, const char *version)
{
    DnDConsole &console = DnDConsole::Get();
    DeclareDnDGuest(db, version);
    console.vm.SetMKS(&console.mks);
    return console;
}

inline void CheckDnDState(const cui::dnd::DnD &dnd)
{
    int state = dnd.GetState();
    if (state < 0 || state > 8 || state == 6) {
        abort();
    }
}

inline int32 DnDPos(const std::string &args, size_t at)
{
    return at < args.size() ? (int8_t)args[at] : -1;
}

// The operation op picks, positions from the first two bytes of args, a clipboard from the
// bytes after them (which may not parse).
inline void OperateDnD(cui::dnd::DnD &dnd, cui::MKS &mks, uint8_t op, const std::string &args)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    std::string rest = args.size() > 2 ? args.substr(2) : "";
    bool parsed = CPClipboard_Unserialize(&clip, rest.data(), rest.size());
    const CPClipboard *given = parsed ? &clip : nullptr;
    int32 x = DnDPos(args, 0);
    int32 y = DnDPos(args, 1);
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

}  // namespace cuifuzz
