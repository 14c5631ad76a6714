/*
 * Combines the back-ends into one policy object and adds the recovery key and the host-suspend
 * switch. The back-ends share a single virtual Policy base, so one type text decides which of them
 * answers for the summary, while Load and Save run through all four in turn. Edits stay in members
 * until a save copies them into a command. The recovery key path takes a separate way out, through
 * SaveConfigState.
 */
#include "cuiAuthentication.h"

#include <memory>

#include "base64.h"
#include "crypto.h"
#include "cuiPolicySet.h"
#include "cuiVM.h"

namespace cui::policy {

namespace {

const char kRuntimeCrypto[] = "policyState/val/pkgSettings/runtimeCrypto/";
const char kPkgCrypto[] = "policyState/val/pkgSettings/pkgCrypto/";

// The key's public part: a key file without a password may also hold the private key, which
// must never travel in the policies.
CryptoKey *ReadPublicKey(const utf::string &path)
{
    CryptoKey *key = nullptr;
    if (CryptoFile_ImportFromFile(path.c_str(), nullptr, &key) != CRYPTO_ERROR_SUCCESS) {
        return nullptr;
    }
    // A key without a private part is already what the caller needs, so ownership passes on
    // unchanged.
    if (!CryptoKey_HasPrivateKey(key)) {
        return key;
    }
    CryptoKey *publicKey = nullptr;
    CryptoError err = CryptoKey_GetPublicKey(key, &publicKey);
    // The full key is released whether or not the extraction worked; from here only the public
    // copy is left for the caller to free.
    CryptoKey_Free(key);
    return err == CRYPTO_ERROR_SUCCESS ? publicKey : nullptr;
}

// The export of the key's public part, encoded; empty when a step fails. Every copy of the
// key is released.
utf::string ReadKeyAsBase64(const utf::string &path)
{
    // The deleter runs on every return below, and is not called when the pointer is null.
    std::unique_ptr<CryptoKey, void (*)(CryptoKey *)> key(ReadPublicKey(path), CryptoKey_Free);
    if (!key) {
        return utf::string();
    }
    char *exported = nullptr;
    size_t exportedSize = 0;
    if (CryptoKey_Export(key.get(), nullptr, &exported, &exportedSize) != CRYPTO_ERROR_SUCCESS) {
        return utf::string();
    }
    char *encoded = nullptr;
    bool ok = Base64_EasyEncode(reinterpret_cast<const uint8 *>(exported), exportedSize, &encoded);
    Crypto_Free(exported, exportedSize);
    // The text is copied before the encoder's buffer is freed. Freeing is harmless when encoding
    // failed and left the pointer null.
    utf::string text = ok && encoded != nullptr ? utf::string(encoded) : utf::string();
    free(encoded);
    return text;
}

}  // namespace

// As Policy is a virtual base, this class constructs it directly, and the Policy initialisers of
// the back-ends are ignored when an Authentication is built.
Authentication::Authentication(PolicySet *set, const utf::string &path)
    : Policy(set, path),
      NoneBackend(set, path),
      PwdBackend(set, path),
      ScriptBackend(set, path, "auth/script/"),
      ADBackend(set, path)
{
    Authentication::Load();
}

Authentication::~Authentication() = default;

void Authentication::Load()
{
    mType = mCtx["auth/"];
    NoneBackend::Load();
    PwdBackend::Load();
    ScriptBackend::Load();
    ADBackend::Load();
    mUseRecovery = mCtx["recovery/useRecovery/"];
    mAuthenticateOnHostSuspend = mCtx["authenticateOnHostSuspend/"];
    mRecoveryKey = mCtx["recovery/recoveryKey/"];
    // Only a template's set has a VM whose configuration state holds the path; with another set
    // the member keeps what it held.
    if (auto *mvmt = dynamic_cast<MVMTPolicySet *>(mSet)) {
        mRecoveryKeyPath = mCtx[mvmt->GetVM()->GetDUDOPath() +
                                "mvmt/mvmtConfig/mvmtConfigState/val/recoveryKeyPath/"];
    }
}

void Authentication::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "recovery/useRecovery/") = mUseRecovery;
    cmd.In(prefix + "recovery/recoveryKey/") = mRecoveryKey;
    cmd.In(prefix + "auth/") = mType;
    cmd.In(prefix + "authenticateOnHostSuspend/") = mAuthenticateOnHostSuspend;
    NoneBackend::Save(cmd, prefix);
    PwdBackend::Save(cmd, prefix);
    ScriptBackend::Save(cmd, prefix);
    ADBackend::Save(cmd, prefix);
}

void Authentication::SaveWithCryptoLevels(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    Authentication::Save(cmd, prefix);
    // The save above wrote to the command, so the context still gives the old type to compare
    // with. A change from "ad" to "none" sets both levels to "partial", a change from "none" to
    // "ad" sets them to "encrypted", and an unchanged type leaves them out of the command.
    utf::string stored = mCtx["auth/"];
    utf::string written = cmd.In(prefix + "auth/");
    if (stored == written) {
        return;
    }
    const char *level = written == "none" ? "partial" : "encrypted";
    // These keys are full paths and do not go below prefix.
    cmd.In(kRuntimeCrypto) = level;
    cmd.In(kPkgCrypto) = level;
}

utf::string Authentication::GetSummary()
{
    if (IsNone()) {
        return NoneBackend::GetSummary();
    }
    if (IsPassword()) {
        return PwdBackend::GetSummary();
    }
    if (IsScript()) {
        return ScriptBackend::GetSummary();
    }
    if (IsAD()) {
        return ADBackend::GetSummary();
    }
    return utf::string();
}

void Authentication::SaveConfigState(dudoLayout::rpc::Req &req, const utf::string &prefix)
{
    req.In(prefix + "recoveryKeyPath/") = mRecoveryKeyPath;
}

bool Authentication::SetRecoveryKeyFile(const utf::string &path)
{
    if (path.empty()) {
        return false;
    }
    utf::string key = ReadKeyAsBase64(path);
    if (key.empty()) {
        return false;
    }
    // Assigned only once the key has been read and encoded, so path and key always change together
    // here.
    mRecoveryKeyPath = path;
    mRecoveryKey = key;
    return true;
}

}  // namespace cui::policy
