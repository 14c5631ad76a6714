// Base64 of 1 MiB against OpenSSL's block codec in the same process.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "base64.h"

namespace {

// One more than a multiple of 3, so the text ends in two pads: 349,526 groups, 1,398,104
// characters.
const size_t kDataSize = 1 << 20;

// Filled once from a fixed seed, so every benchmark and every run works on the same bytes.
const std::vector<uint8> &Data()
{
    static const std::vector<uint8> data = [] {
        std::vector<uint8> d(kDataSize);
        std::mt19937 rng(64);
        for (auto &b : d) {
            b = (uint8)rng();
        }
        return d;
    }();
    return data;
}

// The text keeps its terminator, which Base64_Decode needs to find the end.
const std::vector<char> &Text()
{
    static const std::vector<char> text = [] {
        std::vector<char> t(Base64_EncodedLength(Data().data(), kDataSize));
        Base64_Encode(Data().data(), kDataSize, t.data(), t.size(), NULL);
        return t;
    }();
    return text;
}

void BM_Base64Encode(benchmark::State &state)
{
    std::vector<char> out(Base64_EncodedLength(Data().data(), kDataSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Base64_Encode(Data().data(), kDataSize, out.data(), out.size(), NULL));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

void BM_OpenSSLEncodeBlock(benchmark::State &state)
{
    // EVP_EncodeBlock also writes a terminator, so the same size fits.
    std::vector<unsigned char> out(Base64_EncodedLength(Data().data(), kDataSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Data().data(), (int)kDataSize));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

void BM_Base64Decode(benchmark::State &state)
{
    std::vector<uint8> out(kDataSize);
    size_t length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64_Decode(Text().data(), out.data(), out.size(), &length));
    }
    // Catches a failed decode as well, since that leaves length at 0.
    if (length != kDataSize) {
        state.SkipWithError("decoded length differs");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

void BM_OpenSSLDecodeBlock(benchmark::State &state)
{
    // EVP_DecodeBlock writes three bytes for each group, the padded last one included: 349,526
    // groups make 1,048,578 bytes, two beyond kDataSize.
    std::vector<unsigned char> out(kDataSize + 3);
    // Leaves out the terminator; EVP_DecodeBlock takes only whole groups of four characters.
    const int textLength = (int)Text().size() - 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), (const unsigned char *)Text().data(), textLength));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kDataSize);
}

}  // namespace

BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_OpenSSLEncodeBlock);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_OpenSSLDecodeBlock);
