// The identity of a server the UI model connects to: local or remote, the server text the
// user typed, its host, resolved address and port, the user, the expected certificate
// thumbprint and the password, held encrypted in memory under a per-key random key.
#pragma once

#include "encryptedPassword.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class ServerKey {
public:
    // Local, with empty texts and no stored password.
    ServerKey();
    // The password is decrypted and stored again under a fresh key.
    ServerKey(const ServerKey &other);
    ServerKey &operator=(const ServerKey &other);
    ~ServerKey();
    void swap(ServerKey &other) noexcept;

    // The stored password; the empty text when none was ever stored.
    utf::string GetPassword() const;
    // Replaces the stored password (its bytes with the terminating NUL).
    void SetPassword(const utf::string &password);

    bool mRemote = false;
    utf::string mServer;
    utf::string mHost;
    utf::string mAddress;
    uint32 mPort = 0;
    utf::string mUser;
    utf::string mThumbprint;
    EncryptedPassword mPassword;
};

}  // namespace cui
