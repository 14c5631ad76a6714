// VM nodes and open VMs: a node attaches to a VM opened with its exact configuration path and
// takes its values from it; one built while the VM is open attaches at once.
#include <string>

#include "cuiInventoryVMNode.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMStatus.h"
#include "dictionary.h"

namespace {

using castrel_test::InChild;
using cui::inventory::VMNode;

TEST_F(CuiVMMgrOpenedTest, AVMNodeAttachesToTheVMOfItsExactPath)
{
    InChild([this] {
        ConnectAutomation();
        std::string upper = cfgPath;
        for (char &c : upper) {
            c = (char)toupper((unsigned char)c);
        }
        VMNode node(cfgPath.c_str(), "before", 2);
        VMNode otherCase(upper.c_str(), "other", 2);
        CHILD_CHECK(node.GetVM() == nullptr && node.GetName() == "before");
        Outcome opened;
        OpenAndWait(opened);
        CHILD_CHECK(node.GetVM() == opened.vm);
        CHILD_CHECK(node.GetName() == opened.vm->GetStatus()->GetName());
        CHILD_CHECK(node.GetState() == 0);
        CHILD_CHECK(otherCase.GetVM() == nullptr && otherCase.GetName() == "other");

        // Built while it is open: attached at once, the record's other keys unread.
        Dictionary *dict = Dictionary_Create();
        Dictionary_SetFromString(dict, ("vm0.config=" + cfgPath).c_str());
        Dictionary_SetFromString(dict, "vm0.DisplayName=Recorded");
        VMNode recorded(*dict, "vm0");
        Dictionary_Free(dict);
        CHILD_CHECK(recorded.GetVM() == opened.vm);
        CHILD_CHECK(recorded.GetName() == node.GetName());
    });
}

}  // namespace
