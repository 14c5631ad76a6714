// The library's AES modes, digests and PBKDF2 against OpenSSL's EVP interface called
// directly in the same process.
#define OPENSSL_SUPPRESS_DEPRECATED  // the bare SHA-1 compression of the generator's floor

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string.h>

#include <vector>

#include "crypto.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "cryptoRandom.h"

#include "benchRatio.h"

namespace {

const uint8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8 kIV[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::vector<uint8> Data(size_t size)
{
    std::vector<uint8> d(size);
    for (size_t i = 0; i < size; i++) {
        d[i] = (uint8)(i * 131 + 7);
    }
    return d;
}

CryptoKey *Aes128Key()
{
    const CryptoCipher *cipher;
    CryptoCipher_FromString("AES-128", &cipher);
    CryptoKey *key = NULL;
    CryptoKey_Create(cipher, kKey, sizeof kKey, &key);
    return key;
}

void SetBytes(benchmark::State &state, size_t size)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

// AES-128-CBC

typedef CryptoError (*CbcFn)(CryptoKey *, uint8 *, size_t, const uint8 *, uint8 *, size_t);

template <CbcFn crypt>
void BM_CryptoCBC(benchmark::State &state)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size), out(size);
    CryptoKey *key = Aes128Key();
    for (auto _ : state) {
        uint8 iv[16];
        memcpy(iv, kIV, 16);
        crypt(key, iv, 16, in.data(), out.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    CryptoKey_Free(key);
    SetBytes(state, size);
}

// enc: 1 encrypts, 0 decrypts (EVP_CipherInit_ex2's convention).
template <int enc>
void BM_EvpCBC(benchmark::State &state)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size), out(size);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, EVP_aes_128_cbc(), kKey, kIV, enc, NULL);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int outLen;
        EVP_CipherInit_ex2(ctx, NULL, NULL, kIV, enc, NULL);
        EVP_CipherUpdate(ctx, out.data(), &outLen, in.data(), (int)size);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, size);
}

// AES-128 counter mode. OpenSSL's own CTR counts big-endian over the whole block, so it is
// the speed to aim at; the library's layout done by hand over EVP ECB is the like-for-like.

void BM_CryptoCTR(benchmark::State &state)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size), out(size);
    CryptoKey *key = Aes128Key();
    for (auto _ : state) {
        CryptoKey_CTREncrypt(key, 0, in.data(), out.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    CryptoKey_Free(key);
    SetBytes(state, size);
}

void BM_EvpCTR(benchmark::State &state)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size), out(size);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_128_ctr(), kKey, kIV, NULL);
    for (auto _ : state) {
        int outLen;
        EVP_EncryptInit_ex2(ctx, NULL, NULL, kIV, NULL);
        EVP_EncryptUpdate(ctx, out.data(), &outLen, in.data(), (int)size);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, size);
}

void BM_EvpEcbCounterBlocks(benchmark::State &state)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size), out(size), counters(size, 0);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_128_ecb(), kKey, NULL, NULL);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        for (size_t b = 0; b < size / 16; b++) {
            uint64 index = b;
            memcpy(&counters[b * 16], &index, 8);
        }
        int outLen;
        EVP_EncryptUpdate(ctx, out.data(), &outLen, counters.data(), (int)size);
        for (size_t i = 0; i < size; i++) {
            out[i] ^= in[i];
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, size);
}

// Digests

void CryptoDigest(benchmark::State &state, const char *name)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size);
    const CryptoHash *hash;
    CryptoHash_FromString(name, &hash);
    uint8 out[32];
    for (auto _ : state) {
        CryptoHash_Compute(hash, in.data(), size, out, CryptoHash_GetOutputSize(hash));
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, size);
}

void EvpDigest(benchmark::State &state, const EVP_MD *md)
{
    size_t size = state.range(0);
    std::vector<uint8> in = Data(size);
    uint8 out[32];
    for (auto _ : state) {
        unsigned int outLen;
        EVP_Digest(in.data(), size, out, &outLen, md, NULL);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, size);
}

void BM_CryptoSHA1(benchmark::State &state)
{
    CryptoDigest(state, "SHA-1");
}
void BM_EvpSHA1(benchmark::State &state)
{
    EvpDigest(state, EVP_sha1());
}
void BM_CryptoSHA256(benchmark::State &state)
{
    CryptoDigest(state, "SHA-256");
}
void BM_EvpSHA256(benchmark::State &state)
{
    EvpDigest(state, EVP_sha256());
}

// PBKDF2-HMAC-SHA-1, 1000 rounds, one AES-128 key

void BM_CryptoPBKDF2(benchmark::State &state)
{
    const CryptoPass2Key *pass2key;
    CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &pass2key);
    const CryptoCipher *cipher;
    CryptoCipher_FromString("AES-128", &cipher);
    uint8 saltBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        uint8 *salt = saltBytes;
        size_t saltSize = sizeof saltBytes;
        uint8 *key;
        size_t keySize;
        CryptoPass2Key_Compute(pass2key, cipher, 1000, (const uint8 *)"password", 8, &salt,
                               &saltSize, &key, &keySize);
        Crypto_Free(key, keySize);
    }
}

void BM_EvpPBKDF2(benchmark::State &state)
{
    uint8 salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8 key[16];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1("password", 8, salt, sizeof salt, 1000, sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}

// Random bytes: the library's FIPS 186-2 generator against OpenSSL's DRBG and against the
// generator's own floor, one SHA-1 compression per 20 bytes through OpenSSL (both run first).

void BM_OpensslRandBytes(benchmark::State &state)
{
    std::vector<uint8> out(state.range(0));
    benchratio::Run run(state);
    for (auto _ : state) {
        RAND_bytes(out.data(), (int)out.size());
        benchmark::DoNotOptimize(out.data());
    }
    run.KeepAs(benchratio::WithArg("RAND_bytes", state));
    SetBytes(state, out.size());
}

// As many SHA-1 compressions as the generator makes for the same bytes, one block at a time
// and each on the output of the one before, as the generator chains them: its floor.
void BM_Sha1CompressionsPer20Bytes(benchmark::State &state)
{
    size_t blocks = ((size_t)state.range(0) + 19) / 20;
    uint8 block[64] = {};
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    benchratio::Run run(state);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks; i++) {
            SHA1_Transform(&ctx, block);
            memcpy(block, &ctx.h0, 4 * sizeof ctx.h0);
        }
        benchmark::DoNotOptimize(block);
    }
    run.KeepAs(benchratio::WithArg("sha1Blocks", state));
    SetBytes(state, (size_t)state.range(0));
}

// The generator is kept as it is: it runs at the cost of its own SHA-1 chain (xSha1Blocks
// near 1), and OpenSSL's DRBG (xRAND_bytes) is only a reference, not a target.
void BM_CryptoRandom(benchmark::State &state)
{
    std::vector<uint8> out(state.range(0));
    benchratio::Run run(state);
    for (auto _ : state) {
        CryptoRandom_GetBytes(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    run.CompareTo(benchratio::WithArg("RAND_bytes", state), "xRAND_bytes");
    run.CompareTo(benchratio::WithArg("sha1Blocks", state), "xSha1Blocks");
    SetBytes(state, out.size());
}

}  // namespace

BENCHMARK(BM_CryptoCBC<CryptoKey_CBCEncrypt>)->Name("BM_CryptoCBCEncrypt")->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EvpCBC<1>)->Name("BM_EvpCBCEncrypt")->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CryptoCBC<CryptoKey_CBCDecrypt>)->Name("BM_CryptoCBCDecrypt")->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EvpCBC<0>)->Name("BM_EvpCBCDecrypt")->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CryptoCTR)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EvpCTR)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EvpEcbCounterBlocks)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CryptoSHA1)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_EvpSHA1)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_CryptoSHA256)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_EvpSHA256)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_CryptoPBKDF2);
BENCHMARK(BM_EvpPBKDF2);
BENCHMARK(BM_OpensslRandBytes)->Arg(4096);
BENCHMARK(BM_Sha1CompressionsPer20Bytes)->Arg(4096);
BENCHMARK(BM_CryptoRandom)->Arg(4096);
