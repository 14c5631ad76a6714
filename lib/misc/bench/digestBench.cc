// SHA-1 and MD5 of 64 MiB through the digest API against OpenSSL's EVP interface called
// directly in the same process.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "md5.h"
#include "sha1.h"

namespace {

const size_t kDataSize = 64 << 20;
// Divides kDataSize evenly into 1,024 updates, so the loops can pass kChunk without trimming the
// last piece.
const size_t kChunk = 64 << 10;

const std::vector<unsigned char> &Data()
{
    // Built on first use from a fixed seed; each benchmark calls Data() ahead of its loop, so the
    // filling is not timed.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kDataSize);
        std::mt19937 rng(64);
        for (auto &b : d) {
            b = (unsigned char)rng();
        }
        return d;
    }();
    return data;
}

void BM_SHA1(benchmark::State &state)
{
    const std::vector<unsigned char> &data = Data();
    unsigned char digest[SHA1_HASH_LEN];
    for (auto _ : state) {
        SHA1_CTX ctx;
        // Final ends a digest, so each round sets up its context anew.
        SHA1Init(&ctx);
        for (size_t off = 0; off < kDataSize; off += kChunk) {
            SHA1Update(&ctx, data.data() + off, kChunk);
        }
        SHA1Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

void BM_MD5(benchmark::State &state)
{
    const std::vector<unsigned char> &data = Data();
    unsigned char digest[MD5_HASH_LEN];
    for (auto _ : state) {
        MD5Context ctx;
        MD5_Init(&ctx);
        for (size_t off = 0; off < kDataSize; off += kChunk) {
            MD5_Update(&ctx, data.data() + off, kChunk);
        }
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

// Shared by both EVP benchmarks, which differ only in md; it feeds the same chunks as BM_SHA1 and
// BM_MD5, so the times compare like with like.
void EvpDigest(benchmark::State &state, const EVP_MD *md)
{
    const std::vector<unsigned char> &data = Data();
    // Large enough for any digest, as md is chosen by the caller.
    unsigned char digest[EVP_MAX_MD_SIZE];
    // Allocated once outside the loop; EVP_DigestInit_ex makes the context ready again in each
    // round, so allocation is not timed.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, NULL);
        for (size_t off = 0; off < kDataSize; off += kChunk) {
            EVP_DigestUpdate(ctx, data.data() + off, kChunk);
        }
        EVP_DigestFinal_ex(ctx, digest, NULL);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

void BM_EvpSHA1(benchmark::State &state)
{
    EvpDigest(state, EVP_sha1());
}

void BM_EvpMD5(benchmark::State &state)
{
    EvpDigest(state, EVP_md5());
}

}  // namespace

// One round hashes 64 MiB, so milliseconds read better than the default nanoseconds.
BENCHMARK(BM_SHA1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpSHA1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpMD5)->Unit(benchmark::kMillisecond);
