/*
 * Gives the key value semantics around a password structure that must be initialised before use
 * and freed at the end. Copying passes the plain text through GetPassword and SetPassword, and
 * assignment is a copy followed by a swap.
 */
#include "cuiServerKey.h"

#include <utility>

#include "crypto.h"
#include "panic.h"

namespace cui {

ServerKey::ServerKey()
{
    EncryptedPassword_Init(&mPassword);
}

// The password is left out of the member list: a plain structure copy would leave two keys freeing
// the same buffer.
ServerKey::ServerKey(const ServerKey &other)
    : mRemote(other.mRemote),
      mServer(other.mServer),
      mHost(other.mHost),
      mAddress(other.mAddress),
      mPort(other.mPort),
      mUser(other.mUser),
      mThumbprint(other.mThumbprint)
{
    EncryptedPassword_Init(&mPassword);
    // Skipped for a null password, so the copy of a key that never stored one stays in that state
    // too.
    if (other.mPassword.password != nullptr) {
        utf::string password = other.GetPassword();
        SetPassword(password);
        // Clears the temporary plain text once the new key holds it encrypted.
        password.wipe();
    }
}

ServerKey &ServerKey::operator=(const ServerKey &other)
{
    // The copy is complete before this key changes, so self-assignment works; the old password is
    // freed with the temporary.
    ServerKey copy(other);
    swap(copy);
    return *this;
}

ServerKey::~ServerKey()
{
    EncryptedPassword_Free(&mPassword);
}

void ServerKey::swap(ServerKey &other) noexcept
{
    std::swap(mRemote, other.mRemote);
    mServer.swap(other.mServer);
    mHost.swap(other.mHost);
    mAddress.swap(other.mAddress);
    std::swap(mPort, other.mPort);
    mUser.swap(other.mUser);
    mThumbprint.swap(other.mThumbprint);
    std::swap(mPassword, other.mPassword);
}

utf::string ServerKey::GetPassword() const
{
    if (mPassword.password == nullptr) {
        return utf::string();  // never stored: the default key's
    }
    size_t length = 0;
    char *plain = (char *)EncryptedPassword_Get(&mPassword, &length);
    if (plain == nullptr) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    // Stored with its terminating NUL.
    utf::string password(length > 0 && plain[length - 1] == '\0' ? plain : "");
    Crypto_Free(plain, length);
    return password;
}

void ServerKey::SetPassword(const utf::string &password)
{
    EncryptedPassword_Free(&mPassword);
    EncryptedPassword_Init(&mPassword);
    // The extra byte is the terminating NUL that GetPassword checks for; an empty password is
    // therefore stored as one byte.
    if (!EncryptedPassword_Set(password.c_str(), password.bytes() + 1, &mPassword)) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
}

}  // namespace cui
