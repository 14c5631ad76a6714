// A converter agent's reply line judged against an expected digest.
#include "cuiConverterChallenge.h"
#include "fuzzSupport.h"

#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const char kDigest[] = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
    int result = ChallengeCode_JudgeReply(reinterpret_cast<const char *>(data), size, kDigest);
    if (result < CHALLENGE_MATCH || result > CHALLENGE_SERVER_ERROR) {
        __builtin_trap();
    }
    // Only the exact line "200 <digest>..." matches.
    if (result == CHALLENGE_MATCH &&
        (size < 48 || memcmp(data + 4, kDigest, CHALLENGE_DIGEST_LENGTH) != 0)) {
        __builtin_trap();
    }
    return 0;
}
