// Fixed and dynamic (or differencing) VHD images as extents.
#pragma once

#include "aioMgr.h"
#include "extentOps.h"

#define VHD_FOOTER_SIZE 512
#define VHD_HEADER_IMAGE_SIZE 1536
#define VHD_TYPE_FIXED 2
#define VHD_TYPE_DYNAMIC 3
#define VHD_TYPE_DIFFERENCING 4
#define VHD_BAT_UNUSED 0xFFFFFFFFu

extern const DiskLibExtentOps vpcSparseExtentOps;
extern const DiskLibExtentOps vpcFlatExtentOps;

// Whether the file is a fixed VHD: its last sector (or last 511 bytes) is a footer of type 2.
Bool VpcFlat_IsFixedVhd(AIOMgrHandle *aio);
// Whether the file is a dynamic or differencing VHD with a valid trailing footer.
Bool VpcSparse_IsDynamicVhd(AIOMgrHandle *aio);

// The trailing footer in host order. *found is FALSE (and the result success) when the file
// holds no footer of the wanted disk type (0: any of 2, 3 and 4).
DiskLibError VpcReadFooter(AIOMgrHandle *aio, uint32 wantedType, uint8 footer[VHD_FOOTER_SIZE],
                           Bool *found);

// Converts the footer fields stored big-endian to host order, in place.
void VpcFooterToHost(uint8 *footer);
