// Node text a peer wrote, read through a context: always valid UTF-8, and unchanged when it
// already was.
#include "dudoContext.h"
#include "dudoDb.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <glib.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace {

// One database for the whole run, kept (never freed) behind a global pointer.
struct NodeDb {
    DudoDbH db = NULL;
    DudoCtxH raw = NULL;
    Glib::RefPtr<dudo::Context> context;
};

NodeDb *const gNodeDb = [] {
    NodeDb *n = new NodeDb;
    DudoSchemaInfo node = {};
    node.flags = DUDO_FLAG_PEER_READ;
    node.dataType = DUDO_TYPE_STR;
    DudoSchemaInfo parent = {};
    if (Dudo_AllocDb(&n->db) != DUDO_S_OK || Dudo_AllocCtx(n->db, &n->raw) != DUDO_S_OK ||
        DudoAddSchemaNode(n->db, "/vm/", &parent) != DUDO_S_OK ||
        DudoAddSchemaNode(n->db, "/vm/name/", &node) != DUDO_S_OK) {
        __builtin_trap();
    }
    n->context = dudo::Context::Create(n->raw, false, 0);
    return n;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    Glib::RefPtr<dudo::Context> &context = gNodeDb->context;
    if (Dudo_Set(context->GetDudoCtx(), "/vm/name/", text.c_str()) < 0) {
        return 0;
    }
    utf::string read = context->Get("/vm/name/");
    if (!g_utf8_validate(read.c_str(), -1, NULL)) {
        __builtin_trap();
    }
    if (g_utf8_validate(text.c_str(), -1, NULL) && text != read.c_str()) {
        __builtin_trap();
    }
    // The repaired text orders like any other.
    if (read < read || !(read == read)) {
        __builtin_trap();
    }
    return 0;
}
