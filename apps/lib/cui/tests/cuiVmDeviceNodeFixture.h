// One device node of a VM's configuration on the real schema, for a kind's Load and Save; and
// a loose node whose word nodes take words that schema refuses (a lower-case "hostonly", a chip
// of an older writer, an unknown address type), so the kinds' fallbacks for such files load.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiTestDb.h"
#include "dudoSchemaTable.h"
#include "unicode.h"

namespace ombrix::test {

// The device node and the class paths below it.
inline const char kLooseNode[] = "/loose/";
inline const char kLooseNic[] = "/loose/class/nic/";
inline const char kLooseAudio[] = "/loose/class/audio/";

namespace loose {
using namespace dudorow;

constexpr DudoSchemaRow kLooseDeviceRows[] = {
    Node(0, "loose"),
      Flags(1, 7),
      OneOf(1, "media"),
        Node(2, "removable"),
          Boolean(3, "startConnected", "1"),
      Node(1, "class"),
        Node(2, "nic"),
          Int(3, "ix", "0"),
          OneOf(3, "hostif"),
            Node(4, "hostonly"),
            Node(4, "wlan"),
          OneOf(3, "emulation"),
            Node(4, "ne2000"),
          Str(3, "addressType"),
          Str(3, "address"),
          Str(3, "bsdName"),
          Str(3, "displayName"),
          Node(3, "linkStatePropagation"),
            Boolean(4, "enable", "0"),
          Node(3, "wifi"),
            Boolean(4, "enabled", "0"),
        Node(2, "audio"),
          OneOf(3, "emulation"),
            Node(4, "es1370"),
              Str(5, "hostdev"),
              Boolean(5, "autodetect", "0"),
};
constexpr DudoSchemaTable kLooseDeviceTree("LooseDeviceTree", kLooseDeviceRows);
}  // namespace loose

inline void DeclareLooseDeviceTree(CuiTestDb &db)
{
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db.db);
    DudoSchemaTable_Declare(&decl, &loose::kLooseDeviceTree);
}

// The node "dev/#0/" of class word of a VM's configuration, and a kind made on it.
template <typename Kind, const char *word>
class CuiVmDeviceNodeTest : public ::testing::Test {
protected:
    const std::string kNode = "/vm/#abc/rux/cfgState/val/dev/#0/";
    const std::string kClass = kNode + "class/" + word + "/";

    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        ASSERT_EQ(DUDO_S_OK, db.Set(kNode + "class", word));
    }
    std::unique_ptr<Kind> Make()
    {
        auto device = std::make_unique<Kind>(&mgr);
        device->SetNodePath(kNode.c_str());
        return device;
    }
    // Nodes below the class path.
    void SetAll(const std::vector<std::pair<std::string, std::string>> &nodes)
    {
        for (const auto &n : nodes) {
            ASSERT_EQ(DUDO_S_OK, db.Set(kClass + n.first, n.second)) << n.first;
        }
    }
    std::string Saved(const std::string &rel) { return db.Get(kClass + rel); }

    CuiTestDb db;
    cui::DeviceMgr mgr{nullptr};
};

}  // namespace ombrix::test
