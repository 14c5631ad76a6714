// Box-array helpers shared by the region sources.
#pragma once

#include "region.h"

void *RegionInt_Alloc(size_t size);
void *RegionInt_Realloc(void *ptr, size_t size);
_Box *RegionInt_Boxes(_Region *r);
_Box *RegionInt_LastBox(_Region *r);
Bool RegionInt_IsEmptyArray(const _Region *r);
// Room for n more boxes (a one-box region gets an array holding its box); FALSE: broken.
Bool RegionInt_Reserve(_Region *r, int64 n);
Bool RegionInt_AddBox(_Region *r, const _Box &b);
void RegionInt_SetCount(_Region *r, int count);
int RegionInt_Coalesce(_Region *r, int prevStart, int curStart);
void RegionInt_SetExtents(_Region *r);
void RegionInt_Tidy(_Region *r);
