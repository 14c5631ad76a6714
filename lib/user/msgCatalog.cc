// The message catalogue: a dictionary file mapping message ids to translated formats.
#include "dictionary.h"
#include "msgInt.h"
#include "unicode.h"

// Catalogue entries are ordinary entries.
#define MSG_CATALOGUE_LEVEL 0

Dictionary *MsgCatalogOpen(const char *path)
{
    Dictionary *catalogue = Dictionary_Create();
    if (!Dictionary_LoadWithDefaultEncoding(catalogue, path, MSG_CATALOGUE_LEVEL,
                                            STRING_ENCODING_UTF8)) {
        Dictionary_Free(catalogue);
        return NULL;
    }
    return catalogue;
}

Bool MsgCatalogAppend(Dictionary *catalogue, const char *path)
{
    return Dictionary_Append(catalogue, path, MSG_CATALOGUE_LEVEL);
}

char *MsgCatalogLookUp(Dictionary *catalogue, const char *id)
{
    return Dict_GetString(catalogue, NULL, "%s", id);
}

void MsgCatalogFree(Dictionary *catalogue)
{
    Dictionary_Free(catalogue);
}
