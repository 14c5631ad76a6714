// The sections a peer sends, as received bytes: each header is read and its body handed to the
// reader the connection would use, against a small database that has "/r/" declared. TUPLES
// are applied, SCHEMA lines declared (or, when the first byte is odd, only verified).
#include <string>

#include "wirePipe.h"
#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoUpdate.h"
#include "offRBTree.h"

namespace {

using ombrix::test::WirePipe;

DudoRet Declare(DudoDbH db, const char *path, DudoDataType type)
{
    DudoSchemaInfo info = {};
    info.flags = DUDO_FLAG_PEER_READ;
    info.dataType = type;
    return DudoAddSchemaNode(db, path, &info);
}

// The collected paths only give the reader somewhere to insert; they are dropped whether or not
// the read succeeds, and the reader's result alone goes back to the loop.
DudoRet ReadPaths(IDudoPipe2 *pipe, DudoDbH db, uint32 section)
{
    OffRBTree *paths = OffRBTree_Create();
    if (paths == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = section == DUDO_SECTION_SUBSCRIBE ? DudoCnxReadSubscribeBody(pipe, db, paths)
                                                    : DudoCnxReadEndBody(pipe, paths);
    OffRBTree_Destroy(paths);
    return ret;
}

DudoRet ReadTuples(IDudoPipe2 *pipe, DudoDbH db, bool publisher)
{
    // Starts as NULL so that the free below has a defined list even when the read fails before
    // storing one.
    DudoUpdateRecord *updates = NULL;
    DudoRet ret = DudoCnxReadTuplesBody(pipe, &db->mp, "/r/", publisher ? "1_" : NULL, &updates);
    if (ret >= 0) {
        // The result of applying is ignored: an update the database refuses does not stop the run,
        // only a body that cannot be read does.
        DudoDbApplyUpdates(db, updates, 0);
    }
    DudoCnxFreeUpdates(&db->mp, updates);
    return ret;
}

// A negative result ends the run. odd serves two sections: it makes SCHEMA verify only, and gives
// TUPLES the "1_" prefix instead of NULL.
DudoRet ReadBody(IDudoPipe2 *pipe, DudoDbH db, uint32 section, const char *arg, bool odd)
{
    int32 major, minor;
    DudoRet code;
    switch (section) {
        case DUDO_SECTION_VERSION:
            return DudoCnxReadVersionBody(pipe, &major, &minor);
        case DUDO_SECTION_STATUS:
            return DudoCnxReadStatusBody(pipe, arg, &code);
        case DUDO_SECTION_PUBLISH:
            return DudoCnxExpectEndOfLine(pipe);
        case DUDO_SECTION_SUBSCRIBE:
        case DUDO_SECTION_END:
            return ReadPaths(pipe, db, section);
        case DUDO_SECTION_SCHEMA:
            return DudoCnxReadSchemaBody(pipe, db, "/r/", odd);
        case DUDO_SECTION_TUPLES:
            return ReadTuples(pipe, db, odd);
        default:
            return DUDO_E_PIPE_BAD_TOKEN;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DudoDbH db = NULL;
    // The size test comes first, so empty input returns before a database exists and data[0] below
    // is always there to read.
    if (size == 0 || Dudo_AllocDb(&db) != DUDO_S_OK) {
        return 0;
    }
    bool odd = data[0] & 1;
    if (Declare(db, "/r/", DUDO_TYPE_NONE) == DUDO_S_OK &&
        Declare(db, "/r/name/", DUDO_TYPE_STR) == DUDO_S_OK &&
        Declare(db, "/r/list/", DUDO_TYPE_NONE) == DUDO_S_OK &&
        Declare(db, "/r/list/#/", DUDO_TYPE_INT) == DUDO_S_OK) {
        WirePipe wire;
        // The explicit length keeps zero bytes, which end tokens and messages, inside the string.
        // An input of one byte feeds an empty string.
        wire.Feed(std::string((const char *)data + 1, size - 1));
        for (int sections = 0; wire.readable() && sections < 64; sections++) {
            char name[DUDO_CNX_NAME_SIZE] = "", arg[DUDO_CNX_ARG_SIZE] = "";
            uint32 section = 0;
            // A failed header short-circuits, so no body is read for it. After either failure the
            // read position need not be at a header, hence the break.
            if (DudoCnxReadHeader(wire.pipe(), 0xff, &section, name, arg) < 0 ||
                ReadBody(wire.pipe(), db, section, arg, odd) < 0) {
                break;
            }
        }
    }
    Dudo_ReleaseDb(db);
    return 0;
}
