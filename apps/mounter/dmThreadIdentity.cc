/*
 * Answers which thread is running from a fixed name table and one current number. That number
 * belongs to the process, not to each thread: a set-up call on one thread changes what CurID
 * returns on all of them. CurName tells threads apart by adding the pthread id for any but the
 * recorded main thread.
 */
#include "dmThreadIdentity.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#define VTHREADBASE_SLOTS 96
#define VTHREADBASE_DEFAULT_ID 3

// Slot 3 starts as "app", every other slot empty.
struct VThreadBaseNames {
    char slot[VTHREADBASE_SLOTS][VTHREADBASE_NAME_SIZE];
    constexpr VThreadBaseNames() : slot{}
    {
        const char app[] = "app";
        for (size_t i = 0; i < sizeof app; i++) {
            slot[VTHREADBASE_DEFAULT_ID][i] = app[i];
        }
    }
};
// Filled at compile time, so the name "app" is there even for code that runs before main.
static constinit VThreadBaseNames vthreadBaseNames;
static std::atomic<int> vthreadBaseCurID{VTHREADBASE_DEFAULT_ID};
static std::atomic<bool> vthreadBaseHasMain{false};
static pthread_t vthreadBaseMain;

pthread_t VThreadBase_Self(void)
{
    return pthread_self();
}

// A number outside the table keeps no name.
static char *VThreadBaseSlot(int number)
{
    // 0 to 95 have a slot; 96 or -5 gives NULL, though such a number can still be the current one.
    return number >= 0 && number < VTHREADBASE_SLOTS ? vthreadBaseNames.slot[number] : NULL;
}

void VThreadBase_InitWithName(int number, const char *name)
{
    if (number == -1) {
        number = VTHREADBASE_DEFAULT_ID;
    }
    vthreadBaseCurID.store(number);
    if (!vthreadBaseHasMain.load()) {
        // The first caller becomes the main thread for good. The thread is stored before the flag,
        // so a reader that sees the flag sees a valid thread; first calls must not overlap.
        vthreadBaseMain = VThreadBase_Self();
        vthreadBaseHasMain.store(true);
    }
    char *slot = VThreadBaseSlot(number);
    if (slot != NULL && name != NULL) {
        snprintf(slot, VTHREADBASE_NAME_SIZE, "%s", name);
    }
}

int VThreadBase_Init(int number, const char *name)
{
    // Resolved before the name is made, so -1 without a name gives "vthread-3".
    if (number == -1) {
        number = VTHREADBASE_DEFAULT_ID;
    }
    char generated[VTHREADBASE_NAME_SIZE];
    if (name == NULL) {
        snprintf(generated, sizeof generated, "vthread-%d", number);
        name = generated;
    }
    VThreadBase_InitWithName(number, name);
    return number;
}

VThreadID VThreadBase_CurID(void)
{
    return (VThreadID)vthreadBaseCurID.load();
}

const char *VThreadBase_CurName(void)
{
    const char *slot = VThreadBaseSlot(vthreadBaseCurID.load());
    if (slot == NULL) {
        slot = "";
    }
    // Until a set-up call records a main thread, every caller gets the composed form, such as
    // "app-" and its id.
    if (vthreadBaseHasMain.load() && pthread_equal(vthreadBaseMain, VThreadBase_Self())) {
        return slot;
    }
    // The result holds until the same thread's next composed name. A 31-character slot name and
    // the dash leave 15 characters for the id.
    static thread_local char composed[VTHREADBASE_COMPOSED_SIZE];
    snprintf(composed, sizeof composed, "%s-%lu", slot, (unsigned long)VThreadBase_Self());
    return composed;
}

void VThreadBase_ExitProcess(Bool success)
{
    // Unlike exit, this runs no atexit handlers and flushes no stdio buffers.
    _exit(success ? 0 : 1);
}

void VThreadBase_Install(void)
{
    VThread_SetIdentity(VThreadBase_CurID, VThreadBase_CurName);
}
