// The nodes a VM process writes that decide a VM's encryption: each input line is "REL=VALUE"
// (a value set below the VM's tree) or "-REL" (an unset), REL starting with one of kRoots;
// other lines are skipped. Then the encryption back-end is read: the key-locator cache, the
// key ring and whether encryption can be added or removed. A refusal always gives its reason,
// an acceptance none, and a VM without an automation handle has no key ring.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMCryptoDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "vmNodesFeed.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const char *const kRoots[] = {
    "keyLocatorCache", "rux/cfgVersion",      "rux/readOnlyCfg",       "rux/cfgState/val/",
    "rux/execState/",  "rux/snapshot/",       "rux/cfgState/val/dev/",
};

// The database and the local host, made once.
struct World {
    World()
    {
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db.db);
        DudoSchema_DeclareHost(&decl);
        db.Set(kVM + "cfgPath", "/vms/a/a.rux");
        cui::Host::Params params;
        params.cnx = cui::GetLocalCnx();
        host = std::make_unique<cui::Host>(&params);
    }

    ombrix::test::CuiTestDb db;
    std::unique_ptr<cui::Host> host;
};

// A VM of the local host whose status the fuzzer's tree feeds.
class TreeVM : public cui::VM {
public:
    TreeVM(const dudo::Ctx &root, cui::Host *host) : VM(kVM.c_str()), mStatus(root, this), mHost(host)
    {
    }
    cui::VMStatus *GetStatus() override { return &mStatus; }
    cui::Host *GetHost() const override { return mHost; }
    cui::Host *GetHost() override { return mHost; }

private:
    cui::VMStatusDUDO mStatus;
    cui::Host *mHost;
};

bool Allowed(const std::string &rel)
{
    for (const char *root : kRoots) {
        if (rel.compare(0, std::char_traits<char>::length(root), root) == 0) {
            return true;
        }
    }
    return false;
}

using cuifuzz::Turn;

template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const cui::Error &) {
    } catch (const dudo::Error &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static World *world = new World();
    ombrix::test::CuiTestDb *db = &world->db;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> touched;
    cuifuzz::WriteInOne(db->peer, cuifuzz::Lines(input, 64), [&](const std::string &line) {
        const cuifuzz::NodeLine node(line);
        if (Allowed(node.rel)) {
            node.Apply(db->peer, kVM);
            touched.push_back(node.rel);
        }
    });
    Try([&] {
        TreeVM vm(db->root, world->host.get());
        cui::VMCryptoDUDO crypto(&vm, kVM.c_str());
        Turn();
        Try([&] { crypto.GetKeyLocatorCache(); });
        Try([&] {
            if (!crypto.GetKeyRing().empty()) {
                __builtin_trap();
            }
        });
        Try([&] {
            utf::string reason = "stale";
            utf::string warning = "stale";
            const bool can = crypto.CanEncrypt(reason, warning);
            if (can == !reason.empty()) {
                __builtin_trap();
            }
        });
    });
    // Only what this input set goes; the declared tree stays for the next one.
    Dudo_BeginTransaction(db->peer);
    for (const std::string &rel : touched) {
        Dudo_Unset(db->peer, (kVM + rel).c_str());
    }
    Dudo_EndTransaction(db->peer, TRUE);
    Turn();
    return 0;
}
