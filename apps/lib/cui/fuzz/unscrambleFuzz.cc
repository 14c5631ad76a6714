// Scrambled preference strings as a preferences file holds them, unscrambled with a fixed key
// file. The first byte picks what the rest is: 0 a stored form as it stands, 1 a plain block
// that is sealed with the key first (so the block's own checks are reached), 2 a text that is
// scrambled and must read back.
#include <stdint.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "cryptoHash.h"
#include "base64.h"
#include "cuiScramble.h"
#include "fuzzSupport.h"
#include "obfuskey.h"
#include "unicode.h"

namespace {

const std::string &KeyFile()
{
    static const std::string path = [] {
        std::string p = fuzz::ScratchFolder() + "/koru.dat";
        if (!Obfuskey_SaveKey(p.c_str(), fuzz::FixedKey())) {
            __builtin_trap();
        }
        return p;
    }();
    return path;
}

std::string Seal(const std::string &block)
{
    const CryptoKeyedHash *mac = NULL;
    uint8 *sealed = NULL;
    size_t sealedSize = 0;
    char *text = NULL;
    if (CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_EncryptWithMAC(fuzz::FixedKey(), mac, (const uint8 *)block.data(), block.size(),
                                 &sealed, &sealedSize) != CRYPTO_ERROR_SUCCESS ||
        !Base64_EasyEncode(sealed, sealedSize, &text)) {
        __builtin_trap();
    }
    std::string stored = text;
    free(text);
    Crypto_Free(sealed, sealedSize);
    return stored;
}

// A text read from a block is exactly the bytes its length field names.
void CheckBlock(const std::string &block, const std::string &text)
{
    if (text.empty()) {
        return;
    }
    if (block.size() < 20) {
        __builtin_trap();
    }
    const uint8 *field = (const uint8 *)block.data() + 16;
    size_t n = (size_t)field[0] << 24 | (size_t)field[1] << 16 | (size_t)field[2] << 8 | field[3];
    if (n != text.size() || n > block.size() - 20 || block.compare(20, n, text) != 0) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    fuzz::Input input(data, size);
    uint8_t mode = input.Byte() % 3;
    std::string rest = input.Rest();
    utf::string keyFile(KeyFile().c_str());
    if (mode == 0) {
        cui::UnscrambleString(utf::string(rest.c_str()), keyFile);
    } else if (mode == 1) {
        utf::string text = cui::UnscrambleString(utf::string(Seal(rest).c_str()), keyFile);
        CheckBlock(rest, text.ustr().raw());
    } else {
        utf::string text(rest.c_str());
        if (!text.ustr().validate()) {
            return 0;
        }
        utf::string stored = cui::ScrambleString(text, keyFile);
        if (cui::UnscrambleString(stored, keyFile).ustr().raw() != text.ustr().raw()) {
            __builtin_trap();
        }
    }
    return 0;
}
