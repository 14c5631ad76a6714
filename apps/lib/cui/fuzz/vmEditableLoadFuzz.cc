// Configuration nodes of a VM written from the input, then loaded into an editable
// configuration. A value that does not convert may end the load with cui::Error; nothing may
// stop the program, and a load that completes leaves every enumerated property with a word, so
// that writing the configuration is never refused for one.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiCnx.h"
#include "cuiHost.h"
#include "cuiVM.h"
#include "cuiVMEditableDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kValues = kVM + "rux/cfgState/val/";
const std::string kHost = "/host2/#_client/";

class TreeVM : public cui::VM {
public:
    TreeVM(const dudo::Ctx &root, cui::Host *host)
        : VM(kVM.c_str()), mHost(host), mStatus(root, this)
    {
    }
    cui::VMStatus *GetStatus() override { return &mStatus; }
    cui::Host *GetHost() const override { return mHost; }
    cui::Host *GetHost() override { return mHost; }

private:
    cui::Host *mHost;
    cui::VMStatusDUDO mStatus;
};

class FuzzEditable : public cui::VMEditableDUDO {
public:
    FuzzEditable(cui::Host *host, cui::VM *vm)
        : VMEditableDUDO(host, vm, utf::string((kVM + "rux/cfgState/").c_str()), "val/")
    {
    }
    void Save(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    bool IsOutOfDate() override { return false; }
    using VMEditableDUDO::IsLoadComplete;
};

// Each input line "REL=VALUE" sets kValues + REL.
void WriteTree(ombrix::test::CuiTestDb &db, const std::string &input)
{
    size_t lines = 0;
    for (size_t pos = 0; pos < input.size() && lines < 64; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            db.Set(kValues + line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

void DeclareHost(ombrix::test::CuiTestDb &db)
{
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db.db);
    DudoSchema_DeclareHost(&decl);
    db.Set(kHost + "info/os/type", "linux");
    db.Set(kHost + "cfgLimits/dev/ideDev/maxCtlr", "2");
    db.Set(kHost + "cfgLimits/dev/scsiDev/maxCtlr", "4");
    // One family with one guest: the editable's default guest OS.
    const std::string table = kHost + "cfgLimits/gosinfos/#8/";
    db.Set(table + "defaultFamily", "other");
    db.Set(table + "families/#0/key", "other");
    db.Set(table + "families/#0/defaultGuest", "other");
    db.Set(table + "families/#0/guests/#0000/key", "other");
}

// The writer's refusal of an enumerated value is a cui::Error that is no dudo::Error.
void WriteMustNotRefuse(FuzzEditable &editable, ombrix::test::CuiTestDb &db)
{
    dudo::Ctx ctx(db.root->Clone(0));
    ctx->BeginTransaction();
    try {
        // Over the values just loaded, in a transaction that is dropped.
        editable.WriteAll(ctx, utf::string((kVM + "rux/cfgState/").c_str()));
    } catch (const dudo::Error &) {
    } catch (const cui::Error &) {
        abort();
    }
    ctx->EndTransaction(false, {}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb(true, DeclareHost);
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    db.Set(kVM + "rux/cfgVersion", "8");
    WriteTree(db, std::string(reinterpret_cast<const char *>(data), size));
    try {
        cui::Host::Params params;
        params.cnx = cui::GetLocalCnx();
        cui::Host host(&params);
        TreeVM vm(db.root, &host);
        FuzzEditable editable(&host, &vm);
        try {
            editable.Load();
        } catch (const cui::Error &) {
        }
        if (editable.IsLoadComplete()) {
            WriteMustNotRefuse(editable, db);
        }
    } catch (const cui::Error &) {
    }
    return 0;
}
