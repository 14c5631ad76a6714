// Helpers shared by the fuzz targets: preparing the process, a folder for their files,
// writing an input to a file, a reader that splits one input into choices and pieces, and a key
// ring with one fixed key that the encrypted seeds were made for.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "crypto.h"
#include "keySafe.h"
#include "log.h"
#include "panic.h"

namespace fuzz {

inline void DiscardLog(const char *, va_list) {}

// Called first by a target whose parsing logs: the log is dropped (it costs more than the
// parsing). A panic aborts in the fuzz tree (lib/panic), which libFuzzer reports with the input.
inline void Prepare()
{
    static bool prepared =
        (Log_RegisterBasicFunctions(DiscardLog, DiscardLog), Panic_SetCoreDumpOnPanic(FALSE), true);
    (void)prepared;
}

// Writes the input to path (relative: the run's private folder); FALSE when that failed.
inline bool WriteFile(const char *path, const uint8_t *data, size_t size)
{
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        return false;
    }
    bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

// A private folder for the files a target writes, made once and removed at exit: in memory
// when the host has a memory file system (the product syncs what it writes, and a busy disk
// would set the pace), else below the working folder.
inline const std::string &ScratchFolder()
{
    // Kept past the static destructors, which run before the removal at exit.
    static const std::string *folder = [] {
        char inMemory[] = "/dev/shm/fuzzXXXXXX";
        char local[] = "fuzzXXXXXX";
        const char *made = mkdtemp(inMemory);
        if (made == NULL) {
            made = mkdtemp(local);
        }
        if (made == NULL) {
            return new std::string(".");
        }
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return new std::string(made);
    }();
    return *folder;
}

// Takes an input apart front to back; past its end every read gives zeros or empty pieces.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The bytes up to the next zero byte (consumed) or the end.
    std::string Piece()
    {
        std::string piece;
        while (pos_ < size_ && data_[pos_] != 0) {
            piece += (char)data_[pos_++];
        }
        pos_ += pos_ < size_;
        return piece;
    }
    std::string Rest()
    {
        std::string rest((const char *)data_ + pos_, size_ - pos_);
        pos_ = size_;
        return rest;
    }
    size_t Left() const { return size_ - pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The AES-128 key "fuzz-fixed-key-1", made once for the process, which keeps it.
inline CryptoKey *FixedKey()
{
    static CryptoKey *key = [] {
        const CryptoCipher *cipher = NULL;
        CryptoKey *k = NULL;
        CryptoCipher_FromString("AES-128", &cipher);
        CryptoKey_Create(cipher, (const uint8 *)"fuzz-fixed-key-1", 16, &k);
        return k;
    }();
    return key;
}

// FixedKey as a user ring, made once for the process.
inline KeySafeUserRing *FixedRing()
{
    static KeySafeUserRing *ring = [] {
        KeySafeUserRing *r = NULL;
        KeySafeUserRing_Create(&r);
        KeySafeUserRing_AddKey(r, FixedKey());
        return r;
    }();
    return ring;
}

}  // namespace fuzz
