// The page cache of an open disk: serves reads from memory, reads ahead of sequential
// streams and passes writes straight through while keeping its pages current.
#pragma once

#include "diskLibInt.h"
#include "iovector.h"

struct DiskLibChainInfo;

struct DataCacheParams {
    uint64 maxSize;  // sectors of demand pages
    uint32 pageSize;  // sectors per page; may be lowered to the smallest grain
    uint32 minReadAhead;
    uint32 maxReadAhead;  // 0: no read-ahead
    uint32 maxSeqRA;
    uint32 maxRABusyCnt;  // 0 is taken as 1
    uint32 seqThreshold;
    int32 useExtraRA;
    uint32 updateFrequency;
};

// The tunables' record.
void DataCacheParamsFromTunables(DataCacheParams *params);
// Attaches a new cache to the handle; chainInfo may be NULL.
DiskLibError DataCache_Init(DiskLibHandleInt *handle, const DiskLibChainInfo *chainInfo,
                            DataCacheParams *params);
// Always ASYNC: the request's completion reports, possibly before the call returns.
DiskLibError DataCache_RWv(DiskLibHandleInt *handle, VMIOVec *iov,
                           DiskLibIOCompletion *completion);
void DataCache_Exit(DiskLibHandleInt *handle);
// The handle's cache parameters; FALSE when it has no cache.
Bool DataCacheGetParams(const DiskLibHandleInt *handle, DataCacheParams *params);
// Diagnostic listing of the cache's pages, throttled.
void DataCache_Dump(DiskLibHandleInt *handle, uint64 page, Bool withPage, const char *text);
