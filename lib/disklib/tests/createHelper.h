// A creation request for tests: lsilogic, no change tracking, the capacity in the field that
// the create type reads. The path must outlive the request.
#pragma once

#include <string>

#include "createParam.h"
#include "diskLib.h"

inline DiskLibCreateParam TestCreateParam(int32 type, const std::string &path, uint64 capacity)
{
    DiskLibCreateParam p = {};
    p.createType = type;
    p.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    p.changeTracking = 1;
    p.fileName = (char *)path.c_str();
    switch (type) {
    case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
        p.u.monolithicFlat.capacity = capacity;
        p.u.monolithicFlat.allocateType = DISKLIB_ALLOC_ON_DEMAND;
        break;
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
        p.adapterType = DISKLIB_ADAPTER_IDE;
        p.u.legacySparse.capacity = capacity;
        break;
    case DISKLIB_CREATETYPE_2GBMAX_FLAT:
        p.u.twoGbFlat.capacity = capacity;
        break;
    case DISKLIB_CREATETYPE_ZELDRA:
    case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
    case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
        p.u.zeldra.capacity = capacity;
        p.u.zeldra.allocateType = DISKLIB_ALLOC_ON_DEMAND;
        p.u.zeldra.cowGran = 128;
        break;
    default:
        p.u.sparse.capacity = capacity;
        p.u.sparse.grainSize = 128;
        break;
    }
    return p;
}
