#include "dudoDb.h"

// Registrations reach the callback tree with the change-callback layer; until then no
// change matches any registration.
DudoRet CbtreeMatch(DudoDbH, DudoUpdateRecord *, MemOffset)
{
    return DUDO_S_OK;
}
