// The message catalogue as a dictionary file.
#include <stdlib.h>

#include "msg.h"
#include "msgInt.h"

// Dictionary files are not available yet: every load fails.
Dictionary *MsgCatalogOpen(const char *path)
{
    Msg_Append(MSG_MAGIC "(msg.dictionary.load.openFailed)Cannot open file \"%s\".\n", path);
    return NULL;
}

Bool MsgCatalogAppend(Dictionary *catalogue, const char *path)
{
    (void)catalogue;
    return MsgCatalogOpen(path) != NULL;
}

char *MsgCatalogLookUp(Dictionary *catalogue, const char *id)
{
    (void)catalogue;
    (void)id;
    return NULL;
}

void MsgCatalogFree(Dictionary *catalogue)
{
    (void)catalogue;
}
