// Encrypted sector I/O against OpenSSL's AES-128-CBC over the same 512-byte sectors, and
// the same transfer without a cipher.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "diskLib.h"
#include "encryption.h"
#include "fileIO.h"
#include "sectorCipher.h"

namespace {

// Measures 64 KiB transfers through DiskLibCryptQueue, with and without a cipher, next to a bare
// OpenSSL loop over as many bytes. Fixture owns the library start-up, the scratch file and the
// cipher for one benchmark run, and stores a first request so that reads find data. kKey doubles
// as the key and as the starting value of the IVs in the OpenSSL loop.
const uint8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const size_t kRequest = 65536;

struct Fixture {
    AIOMgrHandle *handle = nullptr;
    SectorCipher *cipher = nullptr;
    std::vector<uint8> buf = std::vector<uint8>(kRequest, 0x5A);
    Fixture()
    {
        DiskLib_Init();
        char tmpl[] = "/tmp/cryptqueue-bench-XXXXXX";
        close(mkstemp(tmpl));
        AIOMgr_Open(&handle, tmpl, 3, FILEIO_OPEN, "Simple");
        unlink(tmpl);
        const CryptoCipher *aes = nullptr;
        CryptoCipher_FromString("AES-128", &aes);
        CryptoKey *key = nullptr;
        CryptoKey_Create(aes, kKey, sizeof kKey, &key);
        cipher = SectorCipher_Create(key, kKey, sizeof kKey);
        // The fixture holds on to the cipher alone; the destructor releases it before the handle
        // and the library.
        CryptoKey_Free(key);
        // Reads need stored sectors to decrypt.
        struct iovec e = {buf.data(), kRequest};
        AIOMgr_Queue(handle, &e, 1, TRUE, 0, kRequest, nullptr, nullptr, nullptr);
    }
    ~Fixture()
    {
        SectorCipher_Release(cipher);
        AIOMgr_Close(handle);
        DiskLib_Exit();
    }
};

void BM_CryptQueue(benchmark::State &state)
{
    Fixture f;
    bool write = state.range(0) != 0;
    // A null cipher picks the plain transfer, the baseline for what encryption adds.
    SectorCipher *cipher = state.range(1) != 0 ? f.cipher : nullptr;
    struct iovec e = {f.buf.data(), kRequest};
    for (auto _ : state) {
        DiskLibCryptQueue(cipher, f.handle, &e, 1, write, 0, kRequest, nullptr, nullptr, 0);
    }
    state.SetBytesProcessed(state.iterations() * kRequest);
}
BENCHMARK(BM_CryptQueue)
    ->ArgNames({"write", "cipher"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0});

// OpenSSL alone: per sector the IV block, then CBC over 512 bytes.
void BM_OpenSSLSectors(benchmark::State &state)
{
    std::vector<uint8> in(kRequest, 0x5A), out(kRequest);
    EVP_CIPHER_CTX *ecb = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX *cbc = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ecb, 0);
    int len = 0;
    for (auto _ : state) {
        for (size_t s = 0; s < kRequest / 512; s++) {
            uint8 iv[16], encIv[16];
            memcpy(iv, kKey, 16);
            // Sector 3 turns byte 7 from 8 into 8 ^ 3 = 11; with 128 sectors per request, s fits
            // in the byte and each sector gets its own IV.
            iv[7] ^= (uint8)s;
            EVP_EncryptUpdate(ecb, encIv, &len, iv, 16);
            // A fresh init restarts the CBC chain with this sector's IV, so sectors stay
            // independent of each other; passing the key again puts its setup inside the timed
            // loop.
            EVP_EncryptInit_ex(cbc, EVP_aes_128_cbc(), nullptr, kKey, encIv);
            EVP_CIPHER_CTX_set_padding(cbc, 0);
            EVP_EncryptUpdate(cbc, out.data() + s * 512, &len, in.data() + s * 512, 512);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kRequest);
    EVP_CIPHER_CTX_free(ecb);
    EVP_CIPHER_CTX_free(cbc);
}
BENCHMARK(BM_OpenSSLSectors);

}  // namespace
