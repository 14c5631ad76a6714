// Sequential write and read of 64 MiB through encrypted files, against the same transfers
// of a plain file (the FileIO pass-through), against OpenSSL's AES-128-CBC alone and against
// that cipher with each record's HMAC-SHA-1 (writing its sealed records to a file when
// encrypting), both made of OpenSSL calls and run first: the encrypted runs print their time
// over the cipher's as xCipher and over cipher and MAC as xCipherMac.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchRatio.h"
#include "crypto.h"
#include "encFile.h"

namespace {

const size_t kFileSize = 64 << 20;
const size_t kChunk = 64 << 10;

std::vector<uint8> Data(size_t size)
{
    std::vector<uint8> d(size);
    for (size_t i = 0; i < size; i++) {
        d[i] = (uint8)(i * 131 + 7);
    }
    return d;
}

// A private folder for the files, removed at exit.
const std::string &Folder()
{
    static struct Dir {
        std::string path;
        Dir()
        {
            const char *tmp = getenv("TMPDIR");
            std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/encFileBench.XXXXXX";
            path = mkdtemp(&templ[0]) != NULL ? templ : "/tmp";
        }
        ~Dir()
        {
            unlink((path + "/encrypted").c_str());
            unlink((path + "/plain").c_str());
            rmdir(path.c_str());
        }
    } dir;
    return dir.path;
}

// The key of the encrypted runs, or NULL for the plain ones.
CryptoKey *KeyFor(bool encrypted)
{
    if (!encrypted) {
        return NULL;
    }
    const CryptoCipher *cipher;
    CryptoCipher_FromString("AES-128", &cipher);
    CryptoKey *key = NULL;
    CryptoKey_Generate(cipher, &key);
    return key;
}

std::string PathFor(bool encrypted)
{
    return Folder() + (encrypted ? "/encrypted" : "/plain");
}

void WriteFile(CryptoKey *key, const std::string &path, const std::vector<uint8> &chunk)
{
    EncFile *file;
    if (EncFile_Open(&file, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY,
                     key) != FILEIO_SUCCESS) {
        abort();
    }
    for (size_t done = 0; done < kFileSize; done += kChunk) {
        if (EncFile_Write(file, chunk.data(), kChunk, NULL) != FILEIO_SUCCESS) {
            abort();
        }
    }
    if (EncFile_Close(file) != 0) {
        abort();
    }
}

// The cipher alone: OpenSSL's AES-128-CBC over the same 64 MiB, in record-sized calls.
void BM_OpenSSLAES128CBC(benchmark::State &state)
{
    bool decrypt = state.range(0) != 0;
    const size_t record = 4064;
    std::vector<uint8> in = Data(kFileSize), out(kFileSize);
    uint8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8 iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    benchratio::Run run(state);
    for (auto _ : state) {
        for (size_t done = 0; done + record <= kFileSize; done += record) {
            int len = 0;
            EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), NULL, key, iv, decrypt ? 0 : 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_CipherUpdate(ctx, out.data() + done, &len, in.data() + done, (int)record);
        }
        benchmark::DoNotOptimize(out.data());
    }
    run.KeepAs(decrypt ? "decrypt" : "encrypt");
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    state.SetLabel(decrypt ? "decrypt" : "encrypt");
}
BENCHMARK(BM_OpenSSLAES128CBC)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cipher and the MAC every record carries, over the record's number, data and IV (4064,
// 16 and 8 bytes), as OpenSSL computes them: what the file format itself asks for. Cipher and
// MAC are keyed once; each record sets its IV and restarts the MAC. Encrypting, the sealed
// records go to a file the way an encrypted file writes them: created empty, 64 KiB per
// write, closed at the end.
void BM_OpenSSLAES128CBCHmacSHA1(benchmark::State &state)
{
    bool decrypt = state.range(0) != 0;
    const size_t data = 4064;
    const size_t ivSize = 16;
    const size_t record = data + ivSize + 16;
    const size_t gatherRecords = kChunk / record;
    std::vector<uint8> in = Data(kFileSize), out((kFileSize / data + 1) * record);
    uint8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8 iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), NULL, key, NULL, decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_MAC *hmac = EVP_MAC_fetch(NULL, "HMAC", NULL);
    EVP_MAC_CTX *mac = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac, key, sizeof key, params);  // keyed once; each record restarts from it
    std::string path = Folder() + "/baseline";
    benchratio::Run run(state);
    for (auto _ : state) {
        int fd = -1;
        if (!decrypt && (fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) < 0) {
            abort();
        }
        uint64 number = 0;
        uint8 *gathered = out.data();
        for (size_t done = 0; done + data <= kFileSize; done += data, number++) {
            uint8 *sealed = out.data() + number * record;
            int len = 0;
            EVP_CipherInit_ex(ctx, NULL, NULL, NULL, iv, -1);
            EVP_CipherUpdate(ctx, sealed, &len, in.data() + done, (int)data);
            memcpy(sealed + data, iv, ivSize);
            uint8 tag[EVP_MAX_MD_SIZE];
            size_t tagLen = 0;
            EVP_MAC_init(mac, NULL, 0, NULL);
            EVP_MAC_update(mac, (const uint8 *)&number, sizeof number);
            EVP_MAC_update(mac, sealed, data + ivSize);
            EVP_MAC_final(mac, tag, &tagLen, sizeof tag);
            memcpy(sealed + data + ivSize, tag, 16);
            uint8 *end = sealed + record;
            if (fd >= 0 && (size_t)(end - gathered) == gatherRecords * record) {
                if (write(fd, gathered, end - gathered) != end - gathered) {
                    abort();
                }
                gathered = end;
            }
        }
        if (fd >= 0) {
            uint8 *end = out.data() + number * record;
            if (write(fd, gathered, end - gathered) != end - gathered || close(fd) != 0) {
                abort();
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    run.KeepAs(decrypt ? "decryptMac" : "encryptMac");
    unlink(path.c_str());  // as the encrypted runs do with theirs
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    state.SetLabel(decrypt ? "decrypt" : "encrypt");
}
BENCHMARK(BM_OpenSSLAES128CBCHmacSHA1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SequentialWrite(benchmark::State &state)
{
    bool encrypted = state.range(0) != 0;
    CryptoKey *key = KeyFor(encrypted);
    std::vector<uint8> chunk = Data(kChunk);
    benchratio::Run run(state);
    for (auto _ : state) {
        WriteFile(key, PathFor(encrypted), chunk);
    }
    if (encrypted) {
        run.CompareTo("encrypt", "xCipher");
        run.CompareTo("encryptMac", "xCipherMac");
    }
    // The file goes with its dirty pages, whose write-back would otherwise slow the next run.
    unlink(PathFor(encrypted).c_str());
    CryptoKey_Free(key);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    state.SetLabel(encrypted ? "EncFile AES-128" : "plain FileIO");
}
BENCHMARK(BM_SequentialWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequentialRead(benchmark::State &state)
{
    bool encrypted = state.range(0) != 0;
    CryptoKey *key = KeyFor(encrypted);
    std::vector<uint8> chunk = Data(kChunk);
    WriteFile(key, PathFor(encrypted), chunk);
    benchratio::Run run(state);
    for (auto _ : state) {
        EncFile *file;
        if (EncFile_Open(&file, PathFor(encrypted).c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                         key) != FILEIO_SUCCESS) {
            abort();
        }
        for (size_t done = 0; done < kFileSize; done += kChunk) {
            if (EncFile_Read(file, chunk.data(), kChunk, NULL) != FILEIO_SUCCESS) {
                abort();
            }
        }
        benchmark::DoNotOptimize(chunk.data());
        EncFile_Close(file);
    }
    if (encrypted) {
        run.CompareTo("decrypt", "xCipher");
        run.CompareTo("decryptMac", "xCipherMac");
    }
    CryptoKey_Free(key);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    state.SetLabel(encrypted ? "EncFile AES-128" : "plain FileIO");
}
BENCHMARK(BM_SequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
