// Checks a host account's password against its stored hash; the password and every buffer
// that held it or the hash are wiped before they are released.
#include <crypt.h>
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vmuserSecPolicy.h"

namespace {

// Compares in time that does not depend on where the texts differ.
bool SameText(const char *a, const char *b)
{
    size_t lengthA = strlen(a);
    size_t lengthB = strlen(b);
    unsigned char diff = lengthA != lengthB;
    for (size_t i = 0; i < lengthA && i < lengthB; i++) {
        diff |= (unsigned char)(a[i] ^ b[i]);
    }
    return diff == 0;
}

// The account's password hash: its shadow entry, or the password entry when it holds one.
bool StoredHash(const char *userName, char *buf, size_t size, std::string *hash)
{
    struct spwd entry, *shadow = NULL;
    if (getspnam_r(userName, &entry, buf, size, &shadow) == 0 && shadow != NULL &&
        shadow->sp_pwdp != NULL) {
        hash->assign(shadow->sp_pwdp);
        return true;
    }
    struct passwd account, *found = NULL;
    if (getpwnam_r(userName, &account, buf, size, &found) == 0 && found != NULL &&
        found->pw_passwd != NULL && strcmp(found->pw_passwd, "x") != 0) {
        hash->assign(found->pw_passwd);
        return true;
    }
    return false;
}

}  // namespace

Bool VmuserPassword_Matches(const char *password, const char *storedHash)
{
    // An empty hash would let any password in; "!" and "*" mark locked accounts.
    if (password == NULL || storedHash == NULL || storedHash[0] == '\0' || storedHash[0] == '!' ||
        storedHash[0] == '*') {
        return FALSE;
    }
    struct crypt_data *data = (struct crypt_data *)calloc(1, sizeof *data);
    if (data == NULL) {
        return FALSE;
    }
    const char *hash = crypt_r(password, storedHash, data);
    Bool match = hash != NULL && hash[0] != '*' && SameText(hash, storedHash);
    explicit_bzero(data, sizeof *data);
    free(data);
    return match;
}

Bool VmuserPassword_VerifyHostAccount(const char *userName, const char *password, void *)
{
    if (userName == NULL || *userName == '\0' || password == NULL) {
        return FALSE;
    }
    char buf[4096];
    std::string hash;
    Bool match = StoredHash(userName, buf, sizeof buf, &hash) &&
                 VmuserPassword_Matches(password, hash.c_str());
    explicit_bzero(buf, sizeof buf);
    explicit_bzero(hash.data(), hash.size());
    return match;
}
