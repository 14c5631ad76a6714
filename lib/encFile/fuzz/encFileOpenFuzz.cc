// Opens arbitrary bytes as an encrypted file under a fixed key and reads what opens.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "encFile.h"

namespace {

// The static local runs the lambda on the first call only, so later runs share one key, which is
// not freed here.
CryptoKey *FixedKey()
{
    static CryptoKey *key = [] {
        static const uint8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const CryptoCipher *cipher = NULL;
        CryptoKey *k = NULL;
        if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS ||
            CryptoKey_Create(cipher, bytes, sizeof bytes, &k) != CRYPTO_ERROR_SUCCESS) {
            abort();
        }
        return k;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // mkstemp writes the chosen name over the six X characters, so this must be a writable array,
    // filled anew for each run.
    char path[] = "/tmp/encFileFuzzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    // A failed or short write makes this false, and the file is then removed unopened.
    bool written = write(fd, data, size) == (ssize_t)size;
    close(fd);
    EncFile *file = NULL;
    if (written && size > 0 &&
        EncFile_Open(&file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, FixedKey()) ==
            FILEIO_SUCCESS) {
        uint8 buf[4096];
        size_t got = 0;
        // End of file arrives as a result other than success, which ends the loop.
        while (EncFile_Read(file, buf, sizeof buf, &got) == FILEIO_SUCCESS && got > 0) {
        }
        EncFile_Close(file);
    }
    unlink(path);
    return 0;
}
