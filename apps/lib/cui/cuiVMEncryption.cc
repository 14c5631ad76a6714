#include <string.h>

#include <cstdlib>

#include "castrelMsg.h"
#include "castrelProperties.h"
#include "castrelWrappers.h"
#include "crypto.h"

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMCrypto.h"
#include "cuiVMPower.h"
#include "cuiVMSnapshots.h"
#include "cuiVMStatus.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"

namespace cui {

namespace {

const int kMinCryptoCfgVersion = 8;
// QUIB_PROPERTY_VM_ENCRYPTION_KEY: the handle's key ring, not the caller's to free.
const int kEncryptionKeyProperty = 7000;

struct RefusalText {
    const char *plain;
    const char *encrypted;  // null: the plain wording for both
};

const RefusalText kLegacy = {
    "@&!*@*@(msg.cui.vm.encrypt.isLegacy)Encryption is unavailable because this virtual machine "
    "is a legacy virtual machine.",
    nullptr};
const RefusalText kKoru = {
    "@&!*@*@(msg.cui.vm.encrypt.isKORUEnabled)Encryption is unavailable because KORU features "
    "are enabled on this virtual machine.",
    nullptr};
const RefusalText kRawDisk = {
    "@&!*@*@(msg.cui.vm.encrypt.hasRawDisk)Encryption is unavailable because this virtual "
    "machine is using physical disks.",
    nullptr};
const RefusalText kInTeam = {
    "@&!*@*@(msg.cui.vm.encrypt.isInTeam)Encryption is unavailable because this virtual machine "
    "is in a team.",
    nullptr};
const RefusalText kReadOnly = {
    "@&!*@*@(msg.cui.vm.encrypt.isReadOnly)Encryption is unavailable because this virtual "
    "machine is read-only.",
    "@&!*@*@(msg.cui.vm.decrypt.isReadOnly)Removal of encryption is unavailable because this "
    "virtual machine is read-only."};
const RefusalText kRecording = {
    "@&!*@*@(msg.cui.vm.encrypt.hasRecording)Encryption is unavailable because this virtual "
    "machine has recordings.",
    nullptr};
const RefusalText kPoweredOn = {
    "@&!*@*@(msg.cui.vm.encrypt.isPoweredOn)Encryption is unavailable because this virtual "
    "machine is powered on.",
    "@&!*@*@(msg.cui.vm.decrypt.isPoweredOn)Removal of encryption is unavailable because this "
    "virtual machine is powered on."};
const RefusalText kLinkedClones = {
    "@&!*@*@(msg.cui.vm.encrypt.hasLinkedClones)Encryption is unavailable because this virtual "
    "machine has linked clones.",
    "@&!*@*@(msg.cui.vm.decrypt.hasLinkedClones)Removal of encryption is unavailable because "
    "this virtual machine has linked clones."};
const RefusalText kMissingParent = {
    "@&!*@*@(msg.cui.vm.encrypt.missingParent)Encryption is unavailable because this virtual "
    "machine is a linked clone but its parent could not be found.",
    "@&!*@*@(msg.cui.vm.decrypt.missingParent)Removal of encryption is unavailable because this "
    "virtual machine is a linked clone but its parent could not be found."};
const char kUnencryptedParent[] =
    "@&!*@*@(msg.cui.vm.encrypt.hasUnecryptedParent)This virtual machine is a linked clone but "
    "its parent is not encrypted. This means that even if you encrypt this virtual machine, part "
    "of its data will remain unprotected.";
const char kCancelling[] = "@&!*@*@(msg.cui.vmCryptoDUDO.cancelling)Cancelling...";

utf::string Wording(const RefusalText &text, bool encrypted)
{
    return GetLocalString(encrypted && text.encrypted != nullptr ? text.encrypted : text.plain);
}

bool HasClonesInTree(VM *vm)
{
    SnapshotTree *tree = vm->GetSnapshotTree();
    return tree != nullptr && tree->HasClones();
}

}  // namespace

VMCrypto::~VMCrypto() = default;

bool VMCrypto::IsPoweredOnOrPending(VM *vm)
{
    VMPower *power = vm->GetPower();
    return (power != nullptr && power->GetState() == VMPower::STATE_ON) ||
           vm->GetPowerOnActionState() == VM::ACTION_PENDING;
}

utf::string VMCrypto::FirstRefusal(bool encrypted)
{
    VMStatus *status = mVM->GetStatus();
    // An unknown version (-1) counts as legacy too.
    if (status->GetCfgVersionNumber() < kMinCryptoCfgVersion) {
        return Wording(kLegacy, encrypted);
    }
    const std::pair<bool (*)(VM *), const RefusalText *> tests[] = {
        {[](VM *vm) { return vm->GetStatus()->IsManagedVMTemplate(); }, &kKoru},
        {[](VM *vm) { return vm->GetStatus()->HasRawDisks(); }, &kRawDisk},
        {[](VM *vm) { return vm->GetStatus()->GetInVMTeam(); }, &kInTeam},
        {[](VM *vm) { return vm->GetStatus()->IsReadOnlyCfg(); }, &kReadOnly},
        {[](VM *vm) { return vm->GetStatus()->HasReplaySnapshots(); }, &kRecording},
        {IsPoweredOnOrPending, &kPoweredOn},
        {HasClonesInTree, &kLinkedClones},
    };
    for (const auto &[holds, text] : tests) {
        if (holds(mVM)) {
            return Wording(*text, encrypted);
        }
    }
    return utf::string();
}

bool VMCrypto::CheckParents(bool encrypted, utf::string &reason, utf::string &warning)
{
    VMSnapshots *snapshots = mVM->GetSnapshots();
    if (snapshots == nullptr || !snapshots->HasLinkedClones()) {
        return true;
    }
    HostFS *hostFS = mVM->GetHost()->GetHostFS();
    for (const utf::string &parent : snapshots->GetLinkedClones()) {
        if (!File_Exists(parent.c_str())) {
            reason = Wording(kMissingParent, encrypted);
            return false;
        }
        if (!encrypted && !hostFS->IsEncryptedConfigFile(parent)) {
            warning = GetLocalString(kUnencryptedParent);
            return true;
        }
    }
    return true;
}

bool VMCrypto::CanEncrypt(utf::string &reason, utf::string &warning)
{
    bool encrypted = mVM->GetStatus()->IsEncrypted();
    reason.clear();
    warning.clear();
    reason = FirstRefusal(encrypted);
    if (!reason.empty()) {
        return false;
    }
    return CheckParents(encrypted, reason, warning);
}

utf::string VMCrypto::GetKeyRing()
{
    if (!mVM->GetStatus()->IsEncrypted()) {
        return utf::string();
    }
    castrel::Handle handle = mVM->GetHandle();
    if (handle.Get() == QUIB_INVALID_HANDLE) {
        Log("VMCrypto::GetKeyRing: Invalid castrel handle for VM.\n");
        return utf::string();
    }
    KeySafeUserRing *ring = nullptr;
    QuibError err = Quib_GetProperties(handle.Get(), kEncryptionKeyProperty, &ring, 0);
    if (err != QUIB_OK) {
        Log("VMCrypto::GetKeyRing: Failed to get key ring from Castrel: %s\n",
            Quib_GetErrorText(err, nullptr));
        return utf::string();
    }
    if (ring == nullptr) {
        Log("VMCrypto::GetKeyRing: Key ring from Castrel is NULL.\n");
        return utf::string();
    }
    char *exported = nullptr;
    size_t size = 0;
    KeySafeError ksErr = KeySafeUserRing_Export(ring, TRUE, &exported, &size);
    if (ksErr != KEYSAFE_SUCCESS || exported == nullptr) {
        if (ksErr != KEYSAFE_SUCCESS) {
            Log("VMCrypto::GetKeyRing: Failed to export key ring: %s\n",
                KeySafeError_ToString(ksErr));
        } else {
            Log("VMCrypto::GetKeyRing: Exported key ring string is NULL.\n");
        }
        Crypto_FreeString(exported);
        return utf::string();
    }
    utf::string text(exported);
    explicit_bzero(exported, strlen(exported));
    Crypto_FreeString(exported);
    return text;
}

void VMCryptoProgressListener::Cancel()
{
    if (!IsCancellable()) {
        return;
    }
    SetText(GetLocalString(kCancelling));
    progress::ProgressListener::Cancel();
}

}  // namespace cui
