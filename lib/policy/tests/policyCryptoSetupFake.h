// A stand-in for the crypto set-up of an instance that records its calls and answers as told.
#pragma once

#include <string>
#include <vector>

#include "policyInit.h"

namespace policytest {

// Works by scope: constructing one points the global PolicyCryptoSetup at its table, and
// destroying it puts the real one back. Keep one alive at a time, since Current holds a single
// pointer.
struct CryptoSetupFake {
    PolicyError doMVMCrypto = POLICY_ERROR_NONE;
    PolicyError validate = POLICY_ERROR_NONE;
    PolicyError component = POLICY_ERROR_NONE;
    PolicyError legacy = POLICY_ERROR_NONE;
    int diskType = 2;
    std::vector<std::string> calls;

    // Returns a reference so that the constructor and destructor can assign the pointer.
    static CryptoSetupFake *&Current()
    {
        static CryptoSetupFake *current = nullptr;
        return current;
    }
    CryptoSetupFake()
    {
        // The lambdas capture nothing, so they convert to plain function pointers and find the
        // fake through Current. Their order has to match the fields of PolicyCryptoSetupOps.
        static const PolicyCryptoSetupOps ops = {
            [](PolicyState *, const char *, KeyLocatorState *, KeySafeUserRing *,
               PolicyProgressFunc, void *, char **) {
                Current()->calls.push_back("crypto");
                return Current()->doMVMCrypto;
            },
            [](PolicyState *, const char *, KeySafeUserRing *, KeyLocatorState *, char **) {
                Current()->calls.push_back("validate");
                return Current()->validate;
            },
            [](PolicyState *, int component) {
                Current()->calls.push_back("component " + std::to_string(component));
                return Current()->component;
            },
            [](PolicyState *, int *type) {
                *type = Current()->diskType;
                // This query is not recorded and always succeeds.
                return POLICY_ERROR_NONE;
            },
            [](PolicyState *, const char *, KeyLocatorState *, KeySafeUserRing *) {
                Current()->calls.push_back("legacy");
                return Current()->legacy;
            },
        };
        Current() = this;
        PolicyCryptoSetup = &ops;
    }
    ~CryptoSetupFake()
    {
        PolicyCryptoSetup = &PolicyCryptoSetupReal;
        Current() = nullptr;
    }
    // Compares the whole entry, so a component call is found only with its number, as in
    // "component 1".
    bool Called(const std::string &name) const
    {
        for (const std::string &call : calls) {
            if (call == name) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace policytest
