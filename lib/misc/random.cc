#include "random.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "log.h"

#define RANDOM_DEVICE "/dev/urandom"

// The initial state words published with the TT800 generator.
static const uint32 kQuickInitialState[25] = {
    0x95f24dab, 0x0b685215, 0xe76ccae7, 0xaf3ec239, 0x715fad23, 0x24a590ad, 0x69e4b5ef,
    0xbf456141, 0x96bc1b7b, 0xa7bdf825, 0xc1de75b7, 0x8858a9c9, 0x2da87693, 0xb657f9dd,
    0xffdc8a9f, 0x8121da71, 0x8b823ecb, 0x885d05f5, 0x4e20cd47, 0x5a9ad5d9, 0x512c0c03,
    0xea857ccd, 0x4cc1d30f, 0x8891a8a1, 0xa6b7aadb,
};

Bool Random_Crypto(size_t size, void *buffer)
{
    int fd = open(RANDOM_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("%s: Failed to open random device: %d\n", __func__, errno);
        return FALSE;
    }
    char *p = (char *)buffer;
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            int error = n == 0 ? 0 : errno;
            close(fd);
            Log("%s: Short read: %d\n", __func__, error);
            return FALSE;
        }
    }
    if (close(fd) < 0) {
        Log("%s: Failed to close: %d\n", __func__, errno);
        return FALSE;
    }
    return TRUE;
}

struct rngstate *Random_QuickSeed(uint32 seed)
{
    struct rngstate *state = (struct rngstate *)malloc(sizeof *state);
    if (state == NULL) {
        return NULL;
    }
    for (size_t i = 0; i < ARRAYSIZE(state->x); i++) {
        state->x[i] = seed ^ kQuickInitialState[i];
    }
    state->p = ARRAYSIZE(state->x) - 1;
    state->q = 6;
    return state;
}

uint32 Random_Quick(struct rngstate *state)
{
    const int n = ARRAYSIZE(state->x);
    uint32 *x = state->x;
    int p = state->p = state->p + 1 == n ? 0 : state->p + 1;
    int q = state->q = state->q + 1 == n ? 0 : state->q + 1;

    uint32 y = x[q] ^ (x[p] >> 1);
    if (x[p] & 1) {
        y ^= 0x8ebfd028;
    }
    x[p + 1 == n ? 0 : p + 1] = y;

    y ^= (y << 7) & 0x2b5b2500;
    y ^= (y << 15) & 0xdb8b0000;
    y ^= y >> 16;
    return y;
}
