// What the fuzz targets over automation objects share: the process set up once (texts, the
// loop, the automation library), loop turns that never wait, and a remote VM for back-ends.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVM.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace qorfuzz {

inline void Init()
{
    static bool initialised =
        (Unicode_Init(0, NULL, NULL), Poll_InitDefault(), gmorel::Init(), true);
    (void)initialised;
}

inline void Turn(int turns)
{
    for (int i = 0; i < turns; i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
}

// The process set up and a remote VM, made once.
struct World {
    World() { Init(); }
    cui::VM vm{utf::string("/vm/#remote/")};
};

inline World &TheWorld()
{
    static World *world = new World;
    return *world;
}

}  // namespace qorfuzz
