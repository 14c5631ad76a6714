// Reads the data-file key, the ancestor keys and the crypto state of arbitrary configuration
// text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "dictionary.h"
#include "keySafe.h"
#include "msg.h"
#include "vmEncryptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    Dictionary *config = Dictionary_Create();
    if (Dictionary_LoadFromBuffer(config, text, 0, FALSE)) {
        (void)VMEncryptorReadCryptoState(config);
        CryptoKey *key = NULL;
        KeySafeUserRing *ring = NULL;
        if (VMEncryptorGetDataFileKey(config, &key, &ring) == VMENCRYPTOR_SUCCESS) {
            CryptoKey_Free(key);
            KeySafeUserRing_Destroy(ring);
        }
        KeySafeUserRing *ancestors = NULL;
        KeySafeUserRing *open = NULL;
        if (VMEncryptorGetAncestorDataFileRing(config, &ancestors, &open) == VMENCRYPTOR_SUCCESS) {
            KeySafeUserRing_Destroy(ancestors);
            KeySafeUserRing_Destroy(open);
        }
    }
    Dictionary_Free(config);
    free(text);
    // The messages the dictionary reader appended are dropped, else every input keeps them
    // and costs a leak scan.
    Msg_Reset(FALSE);
    return 0;
}
