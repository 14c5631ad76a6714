// The default generator: FIPS 186-2 (b = 160, G from the SHA-1 compression function),
// reseeded from the host's random device.
#include "cryptoRandom.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "cryptoSHA.h"
#include "log.h"
#include "syncMutex.h"
#include "vm_assert.h"

// Produces random bytes from a 160-bit state run through the SHA-1 compression function, mixing in
// bytes from the host's random device every RESEED_BLOCKS blocks. CryptoRandom_GetBytes goes
// through CryptoDefaultPRNG to Default_GetBytes, which takes a process-wide mutex, makes blocks
// and keeps the unused tail of the last one for the next request. Fork handlers hold that mutex
// across fork and make the child reseed.
#define RANDOM_DEVICE "/dev/urandom"
#define BLOCK_SIZE 20
#define RESEED_BLOCKS 1000000

static const uint32 kSHA1InitialState[5] = {
    0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0,
};

// Guarded by the mutex below.
static uint8 keyState[BLOCK_SIZE];
static uint8 outputBlock[BLOCK_SIZE];
// Counts the bytes of outputBlock already handed out; BLOCK_SIZE means nothing is buffered.
static size_t bytesUsed = BLOCK_SIZE;
// Starts at the limit so that the first block draws a seed from the host.
static int32 blockCounter = RESEED_BLOCKS;

static std::atomic<SyncMutex *> prngMutexStorage;

// A child must neither repeat its parent's output nor inherit a mutex held by another
// thread, so the mutex is held across fork and the child reseeds.
static void ForkPrepare(void)
{
    SyncMutex_Lock(prngMutexStorage.load());
}

static void ForkParent(void)
{
    SyncMutex_Unlock(prngMutexStorage.load());
}

static void ForkChild(void)
{
    // The child keeps the parent's keyState, but the next block mixes in a new seed first.
    // Dropping the buffered bytes stops both processes from handing out the same tail.
    blockCounter = RESEED_BLOCKS;
    bytesUsed = BLOCK_SIZE;
    OPENSSL_cleanse(outputBlock, sizeof outputBlock);
    SyncMutex_Unlock(prngMutexStorage.load());
}

static SyncMutex *PRNGMutex(void)
{
    SyncMutex *mutex = SyncMutex_CreateSingleton(&prngMutexStorage);
    if (mutex != NULL) {
        static std::once_flag atforkOnce;
        // Registered once, and only after the mutex exists, because the handlers use the stored
        // pointer without a NULL check.
        std::call_once(atforkOnce, [] { pthread_atfork(ForkPrepare, ForkParent, ForkChild); });
    }
    return mutex;
}

static CryptoError Lock(SyncMutex **mutex)
{
    *mutex = PRNGMutex();
    return *mutex != NULL && SyncMutex_Lock(*mutex) ? CRYPTO_ERROR_SUCCESS
                                                    : CRYPTO_ERROR_LOCK_FAILURE;
}

static CryptoError Unlock(SyncMutex *mutex, CryptoError result)
{
    // A failed unlock replaces the operation's own result.
    return SyncMutex_Unlock(mutex) ? result : CRYPTO_ERROR_LOCK_FAILURE;
}

Bool RandomBytesHost(void *buffer, size_t size)
{
    int fd = open(RANDOM_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("RandomBytesHost: Failed to open: %d\n", errno);
        return FALSE;
    }
    uint8 *p = (uint8 *)buffer;
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file counts as a failure too, logged as error 0, since the buffer would be left
        // partly filled. Short reads simply go round the loop again.
        if (n <= 0) {
            int error = n == 0 ? 0 : errno;
            close(fd);
            Log("RandomBytesHost: Read error: %d\n", error);
            return FALSE;
        }
        p += n;
        size -= n;
    }
    if (close(fd) != 0) {
        Log("RandomBytesHost: Failed to close: %d\n", errno);
        return FALSE;
    }
    return TRUE;
}

static uint32 LoadBigEndian32(const uint8 *p)
{
    return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}

static void StoreBigEndian32(uint8 *p, uint32 v)
{
    p[0] = (uint8)(v >> 24);
    p[1] = (uint8)(v >> 16);
    p[2] = (uint8)(v >> 8);
    p[3] = (uint8)v;
}

// The compression's input block (keyState, then zeros that stay zero). Guarded by the
// mutex; its head is cleansed once per request rather than once per block.
static uint8 compressBlock[64];

// One block of output into out: x = G(keyState), keyState = (1 + keyState + x) mod 2^160.
static CryptoError DefaultGeneratePseudoRandomChunk(uint8 out[BLOCK_SIZE])
{
    if (blockCounter > RESEED_BLOCKS - 1) {
        uint8 seed[BLOCK_SIZE];
        if (!RandomBytesHost(seed, sizeof seed)) {
            return CRYPTO_ERROR_OPERATION_FAILED;
        }
        for (int i = 0; i < BLOCK_SIZE; i++) {
            // The seed is XORed in, so the earlier state still contributes. If the device fails,
            // blockCounter stays at the limit and the next request tries again.
            keyState[i] ^= seed[i];
        }
        OPENSSL_cleanse(seed, sizeof seed);
        blockCounter = 0;
    }
    blockCounter++;

    uint32 state[5];
    memcpy(compressBlock, keyState, BLOCK_SIZE);
    memcpy(state, kSHA1InitialState, sizeof state);
    SHA1_FIPS_TransformOnce(state, compressBlock);
    // The initial carry supplies the 1 in the formula. Words are added from the least significant,
    // index 4, upwards: a key word of 0xffffffff plus a state word of 0 plus 1 stores 0 and
    // carries 1. The carry out of word 0 is dropped, which gives the reduction mod 2^160.
    uint64 carry = 1;
    for (int i = 4; i >= 0; i--) {
        StoreBigEndian32(out + 4 * i, state[i]);
        carry += (uint64)LoadBigEndian32(keyState + 4 * i) + state[i];
        StoreBigEndian32(keyState + 4 * i, (uint32)carry);
        carry >>= 32;
    }
    return CRYPTO_ERROR_SUCCESS;
}

static CryptoError Default_GetBytes(CryptoPRNG *prng, void *buffer, size_t size)
{
    UNUSED_VARIABLE(prng);
    SyncMutex *mutex;
    CryptoError err = Lock(&mutex);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    uint8 *out = (uint8 *)buffer;
    while (size > 0 && err == CRYPTO_ERROR_SUCCESS) {
        // With an empty buffer, a request for 50 bytes writes two blocks directly, then takes 10
        // bytes from a third and leaves 10 buffered.
        if (bytesUsed == BLOCK_SIZE && size >= BLOCK_SIZE) {
            // A whole block goes straight to the caller and nothing stays buffered.
            err = DefaultGeneratePseudoRandomChunk(out);
            if (err == CRYPTO_ERROR_SUCCESS) {
                out += BLOCK_SIZE;
                size -= BLOCK_SIZE;
            }
            continue;
        }
        if (bytesUsed == BLOCK_SIZE) {
            err = DefaultGeneratePseudoRandomChunk(outputBlock);
            if (err != CRYPTO_ERROR_SUCCESS) {
                break;
            }
            bytesUsed = 0;
        }
        size_t n = MIN(size, (size_t)BLOCK_SIZE - bytesUsed);
        memcpy(out, outputBlock + bytesUsed, n);
        bytesUsed += n;
        out += n;
        size -= n;
    }
    // Runs on failure too, and before the unlock, because the block is shared.
    OPENSSL_cleanse(compressBlock, BLOCK_SIZE);
    SHA1_FIPS_TransformCleanse();
    return Unlock(mutex, err);
}

static CryptoError Default_Seed(CryptoPRNG *prng, const void *seed, size_t seedSize)
{
    UNUSED_VARIABLE(prng);
    SyncMutex *mutex;
    CryptoError err = Lock(&mutex);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // A NULL seed only schedules a reseed from the host, and bytes already buffered are still
    // served first.
    if (seed == NULL) {
        blockCounter = RESEED_BLOCKS;
    } else if (seedSize < BLOCK_SIZE) {
        err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
    } else {
        // Only the first 20 bytes of a longer seed are used. They replace the state, and a count
        // of 1 puts off the host reseed for 999,999 blocks, so the output until then follows from
        // the seed alone.
        memcpy(keyState, seed, BLOCK_SIZE);
        blockCounter = 1;
        OPENSSL_cleanse(outputBlock, sizeof outputBlock);
        bytesUsed = BLOCK_SIZE;
    }
    return Unlock(mutex, err);
}

static size_t Default_GetSeedSize(CryptoPRNG *prng)
{
    UNUSED_VARIABLE(prng);
    return BLOCK_SIZE;
}

// The default generator lives as long as the process.
static void Default_DestroyPRNG(CryptoPRNG *prng)
{
    UNUSED_VARIABLE(prng);
    NOT_REACHED();
}

CryptoPRNG CryptoDefaultPRNG = {
    Default_GetBytes,
    Default_DestroyPRNG,
    Default_Seed,
    Default_GetSeedSize,
};

static CryptoPRNG *const currentPRNG = &CryptoDefaultPRNG;

CryptoError CryptoRandom_GetBytes(void *buffer, size_t size)
{
    CryptoError err = currentPRNG->ReadBytes(currentPRNG, buffer, size);
    // A failure can come after some blocks were written, so the whole buffer is cleared and no
    // partial output reaches the caller.
    if (err != CRYPTO_ERROR_SUCCESS) {
        OPENSSL_cleanse(buffer, size);
    }
    return err;
}

CryptoError CryptoRandom_Seed(const void *seed, size_t seedSize)
{
    return currentPRNG->Seed(currentPRNG, seed, seedSize);
}

size_t CryptoRandom_GetSeedSize(void)
{
    return currentPRNG->GetSeedSize(currentPRNG);
}

void CryptoRandom_SSLSetOurRand(void) {}
