#include "dudoDb.h"

// The database's own tree below "/db/" is declared through the schema declaration
// interface; until that interface exists a database starts with the root node alone.
DudoRet DudoDbDeclSchema(DudoDbH)
{
    return DUDO_S_OK;
}
