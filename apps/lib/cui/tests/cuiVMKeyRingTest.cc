// The key ring of an encrypted VM opened through the automation library: the host services
// hand the ring of an encryption to the VM's handle, and the VM object exports it. The case
// runs in a child process (the library keeps its first connection).
#include <string>

#include "cuiVMCrypto.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMStatus.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "logCapture.h"

namespace {

using castrel_test::InChild;

class CuiVMKeyRingTest : public CuiVMMgrOpenedTest {};

TEST_F(CuiVMKeyRingTest, AnEncryptedVMsRingOpensItsConfigurationAndIsNotLogged)
{
    InChild([this] {
        ConnectAutomation();
        Outcome opened;
        OpenAndWait(opened);
        cui::VM *vm = opened.vm;
        CHILD_CHECK(vm->GetCrypto()->GetKeyRing().empty());
        std::string root = vm->GetDUDOPath().c_str();
        CHILD_CHECK(Dudo_Set(ctx, (root + "rux/cfgVersion").c_str(), "8") == DUDO_S_OK);
        CHILD_CHECK(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() == 8; }));
        bool done = false;
        std::string error;
        vm->GetCrypto()->Encrypt(
            "Pw-2b8e-secret", nullptr, [&](bool, const cui::Error &e) { error = e.what(); },
            [&] { done = true; });
        CHILD_CHECK(RunUntil([&] { return done || !error.empty(); }));
        CHILD_CHECK(done);

        ombrix::test::LogCapture log;
        utf::string text = vm->GetCrypto()->GetKeyRing();
        CHILD_CHECK(!text.empty());
        CHILD_CHECK(!log.contains(text.c_str()));
        KeySafeUserRing *ring = nullptr;
        CHILD_CHECK(KeySafeUserRing_Import(text.c_str(), text.bytes(), &ring) == KEYSAFE_SUCCESS);
        Dictionary *dict = Dictionary_Create();
        CHILD_CHECK(Dictionary_LoadAndUnlock(dict, cfgPath.c_str(), NULL, ring, 0));
        Dictionary_Free(dict);
        KeySafeUserRing_Destroy(ring);
    });
}

}  // namespace
