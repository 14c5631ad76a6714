/*
 * Checks how names and numbers of adapter and allocation types map to each other, and what
 * DiskLibLogCreateParam writes to the log for a creation request. The logging tests fill a zeroed
 * request, pass it in while a LogCapture is active and search the captured text. The call can also
 * change the request, which the flat test checks.
 */
#include <gtest/gtest.h>

#include "createParam.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

TEST(CreateParamTest, AdapterNamesCompareIgnoringCase)
{
    EXPECT_EQ(DiskLibAdapterTypeFromName("LSILogic"), 3);
    EXPECT_EQ(DiskLibAdapterTypeFromName("IDE"), 1);
    EXPECT_EQ(DiskLibAdapterTypeFromName("legacytarn"), 4);
    // An unknown name and a null pointer both give 0, so a caller cannot tell them apart.
    EXPECT_EQ(DiskLibAdapterTypeFromName("scsi"), 0);
    EXPECT_EQ(DiskLibAdapterTypeFromName(NULL), 0);
    EXPECT_EQ(TakeString(DiskLibAdapterTypeName(2)), "buslogic");
    EXPECT_STREQ(DiskLibAllocTypeName(5), "ZERO_PRE_ALLOCATE");
    EXPECT_STREQ(DiskLibAllocTypeName(3), "ZELDRA_SCRUBBED_PRE_ALLOCATE");
}

TEST(CreateParamTest, FlatRequestWithoutAllocationTypeBecomesZeroedThick)
{
    ASSERT_TRUE(DiskLib_Init());
    LogCapture log;
    DiskLibCreateParam param = {};
    param.adapterType = 3;
    param.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
    param.fileName = (char *)"/vm/flat.vmdk";
    param.u.monolithicFlat.capacity = 2048;
    // The request is changed in place: allocateType was left at 0 and comes back as 3. The log
    // line already shows the name for 3, so the replacement happens before the line is printed.
    // The capacity counts sectors, and 2048 of 512 bytes make the 1 MB shown.
    DiskLibLogCreateParam(&param, FALSE);
    EXPECT_EQ(param.u.monolithicFlat.allocateType, 3);
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : Invalid allocation type: switching to zeroedthick.\n"));
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : CREATE: \"/vm/flat.vmdk\" -- monolithicFlat "
                             "capacity=2048 (1 MB) adapter=lsilogic "
                             "allocateType=ZELDRA_SCRUBBED_PRE_ALLOCATE\n"))
        << log.text();
    DiskLib_Exit();
}

TEST(CreateParamTest, CustomRequestsDumpEachExtent)
{
    ASSERT_TRUE(DiskLib_Init());
    LogCapture log;
    DiskLibExtentCreateParam extents[2] = {};
    extents[0].backingFile = (char *)"a.img";
    extents[0].perm = 2;
    extents[0].length = 100;
    extents[0].type = DISKLIB_EXTENT_FLAT;
    extents[0].u.flat.allocate = 1;
    extents[1].backingFile = (char *)"b.vmdk";
    extents[1].perm = 9;
    extents[1].length = 28;
    extents[1].type = DISKLIB_EXTENT_SPARSE;
    extents[1].u.sparse.grainSize = 128;
    extents[1].u.sparse.sparseLegacyType = 1;
    DiskLibCreateParam param = {};
    param.adapterType = 7;
    param.createType = DISKLIB_CREATETYPE_CUSTOM;
    param.genLink = TRUE;
    param.fileName = (char *)"c.vmdk";
    // No total capacity is set here. The logged 128 is the sum of the extent lengths, 100 + 28,
    // and 128 sectors of 512 bytes are 64 KB.
    param.u.custom.numExtents = 2;
    param.u.custom.extents = extents;
    DiskLibLogCreateParam(&param, FALSE);
    EXPECT_TRUE(log.contains("-- custom capacity=128 (64 KB) adapter=Invalid with genLink "
                             "numExtents=2\n"))
        << log.text();
    // No line break separates the extent type from the field after it, so "FLAT" runs straight
    // into "allocate"; the expected text depends on this.
    EXPECT_TRUE(log.contains("perm: Read/Write\nhintFile: (null)\nlength: 100\ntype: FLAT"
                             "allocate: ON_DEMAND_ALLOCATE\ncreate: FALSE\nbackingFileOffset: 0\n"));
    EXPECT_TRUE(log.contains("perm: *INVALID*\n"));
    EXPECT_TRUE(log.contains("type: SPARSEgrainSize: 128\nembeddedDescSize: 0\n"
                             "sparseLegacyType: NEW\ndynamicAllocGT: FALSE\nlegacyMagic: (NULL)\n"));
    // Clearing the log keeps the text of the first request from satisfying the check below. The
    // request is reused, so genLink is still set, and TRUE as second argument turns "CREATE" into
    // "CREATE CHILD".
    log.clear();
    param.createType = DISKLIB_CREATETYPE_STREAM_OPTIMIZED;
    param.u.sparse.grainSize = 128;
    DiskLibLogCreateParam(&param, TRUE);
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : CREATE CHILD: \"c.vmdk\" -- streamOptimized "
                             "with genLink COMPRESSED grainSize=128\n"))
        << log.text();
    DiskLib_Exit();
}

}  // namespace
