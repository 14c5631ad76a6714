// SHA-1 and SHA-256 on OpenSSL's digest contexts. The context-level calls are the only ones
// that expose the bare compression function that the random generator needs.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cryptoSHA.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"

// Loads the standard initial state words and clears the counters; the Update, Final and descriptor
// functions below expect a context that has been through here.
void SHA1_FIPS_Init(SHA_CTX *context)
{
    SHA1_Init(context);
}

void SHA1_FIPS_Update(SHA_CTX *context, const uint8 *data, size_t length)
{
    SHA1_Update(context, data, length);
}

void SHA1_FIPS_Final(uint8 digest[20], SHA_CTX *context)
{
    SHA1_Final(digest, context);
    // A wiped context is not a fresh one: the initial state words are not zero, so SHA1_FIPS_Init
    // must run again before reuse.
    OPENSSL_cleanse(context, sizeof *context);
}

void SHA1_FIPS_Transform(uint32 state[5], const uint8 block[64])
{
    SHA_CTX ctx;
    // SHA1_Transform works on the state words alone. Zeroing gives the bit count and pending block
    // defined values without SHA1_Init, whose start words would be overwritten here anyway.
    memset(&ctx, 0, sizeof ctx);
    ctx.h0 = state[0];
    ctx.h1 = state[1];
    ctx.h2 = state[2];
    ctx.h3 = state[3];
    ctx.h4 = state[4];
    SHA1_Transform(&ctx, block);
    state[0] = ctx.h0;
    state[1] = ctx.h1;
    state[2] = ctx.h2;
    state[3] = ctx.h3;
    state[4] = ctx.h4;
    // The words can be secret state of the random generator. OPENSSL_cleanse is used because a
    // plain memset just before the return could be optimised away.
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

// One context per thread, so concurrent callers cannot mix their state words. It keeps the last
// result until it is cleansed.
static thread_local SHA_CTX transformScratch;

// All five words are loaded on each call, so nothing carries over from the previous one and the
// result equals SHA1_FIPS_Transform, without a memset and a wipe per block.
void SHA1_FIPS_TransformOnce(uint32 state[5], const uint8 block[64])
{
    SHA_CTX *ctx = &transformScratch;
    ctx->h0 = state[0];
    ctx->h1 = state[1];
    ctx->h2 = state[2];
    ctx->h3 = state[3];
    ctx->h4 = state[4];
    SHA1_Transform(ctx, block);
    state[0] = ctx->h0;
    state[1] = ctx->h1;
    state[2] = ctx->h2;
    state[3] = ctx->h3;
    state[4] = ctx->h4;
}

// Reaches the calling thread's scratch only, so it has to run on the thread that did the
// transforms, after the last of them.
void SHA1_FIPS_TransformCleanse(void)
{
    OPENSSL_cleanse(&transformScratch, sizeof transformScratch);
}

void SHA256_FIPS_Init(SHA256_CTX *context)
{
    SHA256_Init(context);
}

void SHA256_FIPS_Update(SHA256_CTX *context, const uint8 *data, size_t length)
{
    SHA256_Update(context, data, length);
}

void SHA256_FIPS_Final(uint8 digest[32], SHA256_CTX *context)
{
    SHA256_Final(digest, context);
    OPENSSL_cleanse(context, sizeof *context);
}

void SHA256Transform(uint32 state[8], const uint8 block[64])
{
    SHA256_CTX ctx;
    memset(&ctx, 0, sizeof ctx);
    // The copy is 32 bytes, the eight state words. The size is taken from ctx.h because state is a
    // pointer here.
    memcpy(ctx.h, state, sizeof ctx.h);
    SHA256_Transform(&ctx, block);
    memcpy(state, ctx.h, sizeof ctx.h);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

// The hash descriptors' operations: the context lives in the state's hashPrivate.

CryptoError CryptoSHA1_Start(CryptoHashState *state)
{
    SHA_CTX *ctx = (SHA_CTX *)malloc(sizeof *ctx);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    SHA1_FIPS_Init(ctx);
    // Set only on success, so Process and Finish may follow only a Start that returned
    // CRYPTO_ERROR_SUCCESS.
    state->hashPrivate = ctx;
    return CRYPTO_ERROR_SUCCESS;
}

void CryptoSHA1_Process(CryptoHashState *state, const uint8 *input, size_t inputSize)
{
    // Empty input leaves the digest unchanged, and input may then be NULL.
    if (inputSize > 0) {
        SHA1_FIPS_Update((SHA_CTX *)state->hashPrivate, input, inputSize);
    }
}

void CryptoSHA1_Finish(CryptoHashState *state, uint8 *output)
{
    SHA_CTX *ctx = (SHA_CTX *)state->hashPrivate;
    // A NULL output abandons the hash: no digest is computed, but the context is still wiped and
    // freed.
    if (output != NULL) {
        SHA1_FIPS_Final(output, ctx);
    }
    OPENSSL_cleanse(ctx, sizeof *ctx);
    free(ctx);
    state->hashPrivate = NULL;
}

// Stores a SHA256_CTX, so a state started here must be processed and finished by the SHA-256
// functions, which cast hashPrivate back to that type.
CryptoError CryptoSHA256_Start(CryptoHashState *state)
{
    SHA256_CTX *ctx = (SHA256_CTX *)malloc(sizeof *ctx);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    SHA256_FIPS_Init(ctx);
    state->hashPrivate = ctx;
    return CRYPTO_ERROR_SUCCESS;
}

void CryptoSHA256_Process(CryptoHashState *state, const uint8 *input, size_t inputSize)
{
    if (inputSize > 0) {
        SHA256_FIPS_Update((SHA256_CTX *)state->hashPrivate, input, inputSize);
    }
}

void CryptoSHA256_Finish(CryptoHashState *state, uint8 *output)
{
    SHA256_CTX *ctx = (SHA256_CTX *)state->hashPrivate;
    if (output != NULL) {
        SHA256_FIPS_Final(output, ctx);
    }
    // Needed for the NULL output path, where SHA256_FIPS_Final has not wiped the context.
    OPENSSL_cleanse(ctx, sizeof *ctx);
    free(ctx);
    state->hashPrivate = NULL;
}
