// Sub-policies of a template made by the host services: values stored and policies saved
// through real "savePolicySet" commands, and a fresh policy set to read them back.
#pragma once

#include <memory>
#include <string>

#include "cuiManagedVMFixture.h"
#include "cuiPolicy.h"
#include "cuiPolicySet.h"

class CuiSubPolicyTest : public CuiManagedVMTest {
protected:
    static std::string S(const utf::string &s) { return s.c_str(); }
    // The node a command's input path names in the template's tree.
    std::string Node(const std::string &inputPath) const
    {
        return vmRoot + "mvmt/policy/" + inputPath;
    }
    // Each key below the input path under, written by a save of the host.
    void Store(const std::string &under, const Entries &values)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      for (const auto &[key, value] : values) {
                          cmd.In((under + key).c_str()) = value.c_str();
                      }
                  }));
    }
    // The policy's own save with the prefix, as the only change of a save of the host.
    void SaveWith(cui::policy::Policy *policy, const std::string &prefix)
    {
        ASSERT_EQ("", SavePolicies(
                          [&](dudoLayout::rpc::Cmd &cmd) { policy->Save(cmd, prefix.c_str()); }));
    }
    // A set that reads the template's tree as it is now.
    std::unique_ptr<cui::policy::MVMTPolicySet> FreshSet()
    {
        return std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
    }
};
