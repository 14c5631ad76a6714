// Encrypted dictionary files from arbitrary text: loaded, unlocked with the fixed key the
// seeds were sealed for, and written (encrypted again); as a file, searched for the cipher of
// its passphrase lockers.
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictionaryCrypt.h"
#include "fuzzSupport.h"
#include "keySafe.h"
#include "msg.h"
#include "unicode.h"

namespace {

void ExtractCipher(const uint8_t *data, size_t size)
{
    static const char kPath[] = "fuzz.rux";
    if (!fuzz::WriteFile(kPath, data, size)) {
        return;
    }
    char *cipher = NULL;
    KeyLocator_ExtractCipherFromConfigFile(kPath, &cipher);
    free(cipher);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    Dictionary *dict = Dictionary_Create();
    Dictionary_LoadFromBuffer(dict, text.data(), 0, FALSE);
    if (Dictionary_IsEncrypted(dict) && Dictionary_Unlock(dict, NULL, fuzz::FixedRing(), 0)) {
        char *out = NULL;
        size_t outSize = 0;
        if (Dictionary_WriteToBuffer(dict, TRUE, &out, &outSize)) {
            free(out);
        }
    }
    Dictionary_Free(dict);
    ExtractCipher(data, size);
    Msg_Reset(FALSE);
    return 0;
}
