// Sections a DUDO connection receives from its peer, on the publisher side (a database that
// publishes "/r/") and on the subscriber side (a database that mounts the peer's "/r/" at
// "/m/"). The first byte picks the side. The rest is the peer's tokens, each ended by a zero
// byte; a token of the single byte 0x01 ends a message.
#include <string>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoCtx.h"
#include "fuzzSupport.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

const uint32 kPublisherSections = DUDO_SECTION_SUBSCRIBE | DUDO_SECTION_SCHEMA |
                                  DUDO_SECTION_TUPLES | DUDO_SECTION_END | DUDO_SECTION_VERSION;
const uint32 kSubscriberSections = DUDO_SECTION_END | DUDO_SECTION_STATUS |
                                   DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA |
                                   DUDO_SECTION_PUBLISH | DUDO_SECTION_VERSION;

void Declare(DudoDbH db, const char *path, DudoDataType type = DUDO_TYPE_NONE,
             uint32 flags = DUDO_FLAG_PEER_READ)
{
    DudoSchemaInfo info = {};
    info.flags = flags;
    info.dataType = type;
    DudoAddSchemaNode(db, path, &info);
}

// One database and the connection under test, torn down with the holder.
struct Side {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    DudoCnx cnx = {};
    WirePipe wire;
    char *prefix = NULL;

    explicit Side(bool publisher)
    {
        Dudo_AllocDb(&db);
        Dudo_AllocCtx(db, &ctx);
        cnx.db = db;
        cnx.ctx = ctx;
        cnx.active = 1;
        cnx.refCount = 1;
        cnx.pipe = wire.pipe();
        // Sections are received with the lock held, as the pump holds it.
        SyncRecMutex_Init(&cnx.lock, NULL);
        DudoCnxLock(&cnx);
        if (publisher) {
            Declare(db, "/r/");
            Declare(db, "/r/name/", DUDO_TYPE_STR, 7);
            Declare(db, "/r/ro/", DUDO_TYPE_STR, 1);
            Declare(db, "/r/cmd/");
            Declare(db, "/r/cmd/##/", DUDO_TYPE_STR, 7);
            Dudo_Set(ctx, "/r/name", "alpha");
            Dudo_Set(ctx, "/r/cmd/##1_k", "mine");
            cnx.type = DUDO_CNX_PUB;
            prefix = DudoPoolStrdup(&db->mp, "1_");
            cnx.prefix = DudoOffset(db, prefix);
        } else {
            Declare(db, "/m/");
            Declare(db, "/m/name/", DUDO_TYPE_STR);
            cnx.type = DUDO_CNX_SUB;
            OffRBTree *set = OffRBTree_Create();
            OffRBTree_Insert(set, "/m/", (uintptr_t) "/r/");
            DudoCnxAddSubscriptions(db, &cnx, set);
            OffRBTree_Destroy(set);
            OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
            OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &cnx));
        }
    }

    ~Side()
    {
        OffRBTree *set = OffRBTree_Create();
        for (uint32 i = 0; i < cnx.count; i++) {
            MemOffset path = DudoAt<MemOffset>(db, cnx.localPaths)[i];
            OffRBTree_Insert(set, DudoAt<const char>(db, path), 0);
        }
        DudoCnxRemoveSubscriptions(db, &cnx, set, FALSE);
        OffRBTree_Destroy(set);
        DudoPoolFreeOffset(&db->mp, cnx.localPaths);
        DudoPoolFreeOffset(&db->mp, cnx.remotePaths);
        DudoPoolFree(&db->mp, prefix);
        DudoCnxUnlock(&cnx);
        SyncRecMutex_Destroy(&cnx.lock);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    bool publisher = in.Byte() & 1;
    Side side(publisher);

    IDudoPipe2 *pipe = side.wire.pipe();
    while (in.Left() > 0) {
        std::string token = in.Piece();
        if (token == "\x01") {
            side.wire.Loop();
        } else {
            pipe->WriteStr(pipe, token.c_str());
        }
    }
    side.wire.Loop();

    uint32 accepted = publisher ? kPublisherSections : kSubscriberSections;
    for (int i = 0; i < 64 && side.wire.readable(); i++) {
        uint32 section = 0;
        if (DudoCnxRecvSection(side.db, &side.cnx, accepted, &section) < 0) {
            break;
        }
    }
    return 0;
}
