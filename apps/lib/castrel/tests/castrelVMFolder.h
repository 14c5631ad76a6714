// VM folders on disk for the VM tests: a plain configuration, an encrypted one, and a
// configuration lock held by another process.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "castrelTestEngine.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "fileLock.h"
#include "keySafe.h"

namespace castrel_test {

// A plain VM in a folder of its own.
struct VMFolder {
    VMFolder()
    {
        char pattern[] = "/tmp/castrelOpenXXXXXX";
        dir = mkdtemp(pattern);
        config = dir + "/guest.rux";
        xml = dir + "/guest.ruxf";
        std::ofstream(config) << "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                                 "displayName = \"guest\"\n";
    }
    ~VMFolder()
    {
        std::string command = "rm -rf '" + dir + "'";
        (void)!system(command.c_str());
    }
    std::string dir, config, xml;
};

// A child process holds the configuration's lock until the parent closes its end of the
// pipe. Each side closes the pipe ends it does not use: a child that kept the write end
// open would never see that end-of-file and the parent would wait for it for ever.
struct LockHolder {
    explicit LockHolder(const std::string &path)
    {
        int ready[2], go[2];
        CHILD_CHECK(pipe(ready) == 0 && pipe(go) == 0);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            int err = 0;
            void *token = FileLock_Lock(path.c_str(), FALSE, 0, &err);
            char byte = token != NULL ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            (void)!read(go[0], &byte, 1);
            FileLock_Unlock(path.c_str(), token);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        CHILD_CHECK(read(ready[0], &byte, 1) == 1 && byte == 'y');
        close(ready[0]);
        release = go[1];
    }
    ~LockHolder()
    {
        close(release);
        waitpid(pid, NULL, 0);
    }
    pid_t pid;
    int release;
};

// The folder's config locked for the pass phrase "secret", with a data-file key or without.
inline void EncryptConfig(const VMFolder &folder, bool withDataFileKey)
{
    Dictionary *dict = Dictionary_Create();
    CHILD_CHECK(Dictionary_Load(dict, folder.config.c_str(), 0));
    if (withDataFileKey) {
        const CryptoCipher *cipher = NULL;
        CryptoKey *key = NULL;
        char *text = NULL;
        size_t length = 0;
        CHILD_CHECK(CryptoCipher_FromString("AES-128", &cipher) == CRYPTO_ERROR_SUCCESS);
        CHILD_CHECK(CryptoKey_Generate(cipher, &key) == CRYPTO_ERROR_SUCCESS);
        CHILD_CHECK(CryptoKey_Export(key, NULL, &text, &length) == CRYPTO_ERROR_SUCCESS);
        Dict_SetString(dict, text, "dataFileKey");
        Crypto_Free(text, length + 1);
        CryptoKey_Free(key);
    }
    KeySafeUserRing *ring = NULL;
    CHILD_CHECK(KeySafeUserRing_Create(&ring) == 0);
    CHILD_CHECK(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128") == 0);
    CHILD_CHECK(Dictionary_Rekey(dict, ring) && Dictionary_Write(dict, folder.config.c_str()));
    KeySafeUserRing_Destroy(ring);
    Dictionary_Free(dict);
}

}  // namespace castrel_test
