// Unwraps an arbitrary password-wrapped text with a fixed password.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cryptoPass2Key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The copy adds the terminating NUL that raw fuzzer input lacks; text.size() still counts
    // embedded NUL bytes.
    std::string text((const char *)data, size);
    uint8 *plain = NULL;
    size_t plainSize = 0;
    if (Crypto_PasswordUnwrapData((const uint8 *)"pw", 2, text.c_str(), text.size(), &plain,
                                  &plainSize) == CRYPTO_ERROR_SUCCESS) {
        // Releasing the result keeps repeated runs in one process from piling up memory.
        Crypto_Free(plain, plainSize);
    }
    return 0;
}
