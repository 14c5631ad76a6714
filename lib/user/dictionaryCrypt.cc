// Hooks of whole-dictionary encryption. Until dictionaries can be unlocked, none holds a key
// safe or a key, and the hooks only pass plain text through.

#include "dictionaryInt.h"
#include "vm_assert.h"

void DictionaryReleaseKeys(Dictionary *dict)
{
    VERIFY(dict->keySafe == NULL && dict->key == NULL);
}

// Never writes in clear what was meant to be encrypted: with a key safe the write fails.
Bool DictionaryEncryptBody(Dictionary *dict, DynBuf *plain, DynBuf *out)
{
    if (dict->keySafe != NULL) {
        return FALSE;
    }
    return DynBuf_Append(out, plain->data, plain->size);
}
