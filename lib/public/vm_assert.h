// Assertion forms. Each builds its fixed text with the source file and line and panics.
#pragma once

#include "vm_basic_types.h"

// Checks here expand in the calling code, so the reported file and line are the caller's. Failures
// all end in Panic, which does not return, so statements after a passed check may rely on its
// condition.
NORETURN void Panic(const char *fmt, ...) PRINTF_DECL(1, 2);

#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
// The cast makes any integer type match %d; a 64-bit number loses its high bits.
#define NOT_IMPLEMENTED_BUG(bug) \
    Panic("NOT_IMPLEMENTED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
// Can end a non-void function without a return value, because Panic is NORETURN.
#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define NOT_REACHED_BUG(bug) Panic("NOT_REACHED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
#define PANIC() Panic("PANIC %s:%d\n", __FILE__, __LINE__)

// Stays active under NDEBUG, unlike ASSERT. The do/while (0) makes it one statement, so an
// unbraced if/else around it still parses.
#define ASSERT_BUG(bug, cond)                                                         \
    do {                                                                              \
        if (UNLIKELY(!(cond))) {                                                      \
            Panic("ASSERT %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug));         \
        }                                                                             \
    } while (0)

// A zero-size malloc may legally return NULL and would panic here.
#define ASSERT_MEM_ALLOC(p)                                                           \
    do {                                                                              \
        if (UNLIKELY((p) == NULL)) {                                                  \
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);                           \
        }                                                                             \
    } while (0)

// A condition that must hold; checked in every build, reported as not implemented.
#define VERIFY(cond)                                                                  \
    do {                                                                              \
        if (UNLIKELY(!(cond))) {                                                      \
            NOT_IMPLEMENTED();                                                        \
        }                                                                             \
    } while (0)

// Debug-build checks of internal invariants.
#ifdef NDEBUG
#define ASSERT(cond) ((void)0)
#else
// Keep side effects out of cond: ASSERT(n++ < 4) increments n here but not under NDEBUG.
#define ASSERT(cond) VERIFY(cond)
#endif
