#include "castrelPoll.h"

#include "onPoll.h"
#include "vm_assert.h"

CastrelEventLoopClass *CastrelEventLoopClass_Create(void)
{
    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    classes.bits[0] |= 1u << POLL_CLASS_PAUSE;
    CastrelEventLoopClass *loopClass = DudoPoll_Alloc(classes);
    if (loopClass == NULL) {
        NOT_IMPLEMENTED();
    }
    return loopClass;
}
