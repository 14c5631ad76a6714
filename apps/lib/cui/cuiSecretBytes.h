// A malloc block that may hold secrets, wiped and freed when it goes.
#pragma once

#include <cstddef>

#include "crypto.h"
#include "vm_basic_types.h"

namespace cui {

struct SecretBytes {
    uint8 *data = nullptr;
    size_t size = 0;
    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { Crypto_Free(data, size); }
};

}  // namespace cui
