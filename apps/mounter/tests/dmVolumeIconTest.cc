// The volume icon the mounter puts on each volume it mounts is an icon family an outside
// reader (Pillow's) opens, with its pictures from 16 to 256 pixels.
#include <gtest/gtest.h>

#include <string>

#include "testSupport.h"

namespace {

TEST(DMVolumeIconTest, TheShippedVolumeIconIsAnIconFamilyOfFourSizes)
{
    const std::string icon =
        std::string(OMBRIX_MOUNTER_BUNDLE) + "/Contents/Resources/mounted_vmdk.icns";
    ombrix::test::TempDir work;
    const std::string script = work.write(
        "read.py",
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.format, sorted(s[0] for s in im.info['sizes']))\n"
        "for size in sorted(im.info['sizes']):\n"
        "    im.size = size\n"
        "    im.load()\n"
        "    print(size[0], im.size, im.convert('RGBA').getextrema()[3][1] > 0)\n");
    const std::string out =
        ombrix::test::RunTool("/usr/bin/python3 '" + script + "' '" + icon + "' 2>&1");
    EXPECT_EQ("ICNS [16, 32, 128, 256]\n"
              "16 (16, 16) True\n"
              "32 (32, 32) True\n"
              "128 (128, 128) True\n"
              "256 (256, 256) True\n",
              out);
}

}  // namespace
