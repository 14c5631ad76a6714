/*
 * Checks the USB descriptor cache, the iterators over a stored configuration and the conversion of
 * endpoint intervals. Most tests share a fixture that starts each one with an empty cache, feed it
 * raw descriptor bytes, strings or snooped control transfers, and then look up what was stored.
 * Within a test the steps build on each other, so their order matters. The malformed
 * configurations bypass the cache's adding functions and go straight to the endpoint iterator, and
 * the interval test needs no cache at all.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "logCapture.h"
#include "usbDescCache.h"
#include "usbString.h"

namespace {

using Bytes = std::vector<uint8>;

// The tests alter two of these bytes: 16, the index of the serial-number string, and 17, the
// number of configurations.
const Bytes deviceDescriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6d, 0x04,
                                0x2b, 0xc5, 0x00, 0x01, 1, 2, 3, 1};

// A configuration with interfaces 0 and 1, each with alternate settings 0 and 1; the
// endpoint addresses tell interface and setting apart (0x8N: IN, N = 1 + 2*iface + alt).
Bytes TwoInterfaceConfig()
{
    // Bytes 2 and 3, the total length, are filled in at the end. Each of the four settings takes 9
    // + 9 + 7 = 25 bytes, so the total is 9 + 100 = 109.
    Bytes config = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    for (uint8 iface = 0; iface < 2; iface++) {
        for (uint8 alt = 0; alt < 2; alt++) {
            Bytes interface = {9, 4, iface, alt, 1, 3, 0, 0, 0};
            // A class descriptor between interface and endpoint, which the iterators have to step
            // over.
            Bytes hid = {9, 0x21, 0x10, 0x01, 0, 1, 0x22, 50, 0};
            Bytes endpoint = {7, 5, (uint8)(0x81 + 2 * iface + alt), 3, 8, 0, 10};
            config.insert(config.end(), interface.begin(), interface.end());
            config.insert(config.end(), hid.begin(), hid.end());
            config.insert(config.end(), endpoint.begin(), endpoint.end());
        }
    }
    config[2] = (uint8)config.size();
    config[3] = (uint8)(config.size() >> 8);
    return config;
}

class UsbDescCacheTest : public testing::Test {
protected:
    UsbDescCache cache_;
    ombrix::test::LogCapture log_;

    void SetUp() override { UsbDescCache_Init(&cache_); }
    void TearDown() override { UsbDescCache_Destroy(&cache_); }

    // The result is not success or failure: true means that the host may need to enumerate the
    // device again, so a first add returns false as well.
    bool Add(uint8 type, uint8 index, const Bytes &bytes, uint16 lang = 0)
    {
        return UsbDescCache_AddRaw(&cache_, type, index, lang, bytes.data(), (uint32)bytes.size());
    }
    // Collects endpoint addresses, byte 2 of each descriptor, in the order of the walk. An alt or
    // iface of -1 matches any.
    std::vector<uint8> Endpoints(const UsbDescEntry *config, int alt, int iface)
    {
        UsbDescEndpointIter iter;
        UsbDesc_EndpointIterInit(config, alt, iface, &iter);
        std::vector<uint8> found;
        while (UsbDesc_EndpointIterNext(&iter)) {
            found.push_back(iter.endpoint[2]);
        }
        return found;
    }
};

TEST_F(UsbDescCacheTest, ChangesThatNeedReenumeration)
{
    const Bytes config = TwoInterfaceConfig();
    EXPECT_FALSE(Add(2, 0, config));
    EXPECT_FALSE(Add(2, 0, config)) << "the same configuration again";
    Bytes head(config.begin(), config.begin() + 9);
    EXPECT_FALSE(Add(2, 0, head)) << "a prefix of the stored one";
    EXPECT_EQ(UsbDescCache_Find(&cache_, 2, 0, 0)->length, config.size()) << "longer kept";

    UsbDescEntry *e = UsbDescCache_Find(&cache_, 2, 0, 0);
    // Shortens the stored entry in place, so that the next add meets a 9-byte prefix of what it
    // brings.
    e->length = 9;  // as if only the header had been read so far
    EXPECT_FALSE(Add(2, 0, config)) << "growing a matching prefix is no change";
    EXPECT_FALSE(log_.contains("changed"));

    Bytes other = config;
    // Same length, but the attributes byte goes from 0x80 to 0xc0, so the content alone makes this
    // a change.
    other[7] = 0xc0;
    EXPECT_TRUE(Add(2, 0, other));
    EXPECT_TRUE(log_.contains("USB: Descriptor type 2 changed, host may need to re-enumerate\n"));
    EXPECT_EQ(UsbDescCache_Find(&cache_, 2, 0, 0)->data[7], 0xc0);

    EXPECT_FALSE(Add(1, 0, deviceDescriptor));
    Bytes serial = deviceDescriptor;
    serial[16] = 7;
    EXPECT_FALSE(Add(1, 0, serial)) << "only the serial-number index differs";
    EXPECT_EQ(UsbDescCache_GetDevice(&cache_)[16], 7) << "but the new one is stored";
    Bytes twoConfigs = deviceDescriptor;
    twoConfigs[17] = 2;
    EXPECT_TRUE(Add(1, 0, twoConfigs));
    // One configuration and one device descriptor: the changed versions replaced the earlier ones
    // rather than joining them.
    EXPECT_EQ(UsbDescCache_Count(&cache_), 2);
}

// Each is one byte below its minimum: 17 of 18 for a device, 8 of 9 for a configuration, 1 of 2
// for a string.
TEST_F(UsbDescCacheTest, TooShortDescriptorsAreRefused)
{
    EXPECT_FALSE(Add(1, 0, Bytes(deviceDescriptor.begin(), deviceDescriptor.begin() + 17)));
    EXPECT_FALSE(Add(2, 0, Bytes{9, 2, 9, 0, 0, 1, 0, 0}));
    EXPECT_FALSE(Add(3, 1, Bytes{2}));
    EXPECT_EQ(UsbDescCache_Count(&cache_), 0);
    EXPECT_EQ(UsbDescCache_GetDevice(&cache_), nullptr);
    EXPECT_EQ(UsbDescCache_GetConfigByIndex(&cache_, 0), nullptr);
}

TEST_F(UsbDescCacheTest, FindConfigWantsTheWholeConfiguration)
{
    Bytes config = TwoInterfaceConfig();
    // Just the header, which still announces 109 bytes. Lookup by index is content with that;
    // lookup by configuration value is not.
    Add(2, 0, Bytes(config.begin(), config.begin() + 9));
    EXPECT_NE(UsbDescCache_GetConfigByIndex(&cache_, 0), nullptr);
    EXPECT_EQ(UsbDescCache_FindConfig(&cache_, 1), nullptr) << "shorter than wTotalLength";
    Add(2, 0, config);
    ASSERT_NE(UsbDescCache_FindConfig(&cache_, 1), nullptr);
    EXPECT_EQ(UsbDescCache_FindConfig(&cache_, 2), nullptr);
}

TEST_F(UsbDescCacheTest, Strings)
{
    // Adding a string also creates string descriptor 0, the list of languages, with each language
    // identifier stored low byte first. A second language extends the list.
    EXPECT_FALSE(UsbDescCache_AddString(&cache_, 2, 0x0407, "Maus"));
    UsbDescEntry *langs = UsbDescCache_Find(&cache_, 3, 0, 0x1234);
    ASSERT_NE(langs, nullptr) << "string descriptor 0 answers any language";
    EXPECT_EQ(Bytes(langs->data, langs->data + langs->length), (Bytes{4, 3, 0x07, 0x04}));

    EXPECT_FALSE(UsbDescCache_AddString(&cache_, 2, 0x0409, "M\xc3\xa4use"));
    langs = UsbDescCache_Find(&cache_, 3, 0, 0);
    EXPECT_EQ(Bytes(langs->data, langs->data + langs->length),
              (Bytes{6, 3, 0x07, 0x04, 0x09, 0x04}));
    UsbDescEntry *s = UsbDescCache_Find(&cache_, 3, 2, 0x0409);
    ASSERT_NE(s, nullptr);
    // The two UTF-8 bytes of the a-umlaut become the single unit 0x00e4, so five units make 2 + 5
    // * 2 = 12 bytes.
    EXPECT_EQ(Bytes(s->data, s->data + s->length),
              (Bytes{12, 3, 'M', 0, 0xe4, 0, 'u', 0, 's', 0, 'e', 0}));
    EXPECT_EQ(UsbDescCache_Find(&cache_, 3, 2, 0x0407)->data[2], 'M');
    EXPECT_FALSE(UsbDescCache_AddString(&cache_, 2, 0x0409, "x")) << "strings never need it";

    EXPECT_FALSE(UsbDescCache_AddString(&cache_, 3, 0x0409, "\xff\xfe"));
    EXPECT_EQ(UsbDescCache_Find(&cache_, 3, 3, 0x0409), nullptr) << "bad UTF-8 is not stored";

    // 125 units, then a surrogate pair at bytes 250..253 that would straddle the limit.
    std::string longText = std::string(125, 'b') + "\xf0\x9f\x98\x80" + std::string(10, 'c');
    // The length byte can state at most 255. The header and 125 units take 252; half the pair
    // would still fit at 254, the whole pair would need 256.
    UsbDescCache_AddString(&cache_, 4, 0x0409, longText.c_str());
    s = UsbDescCache_Find(&cache_, 3, 4, 0x0409);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, s->data[0]);
    EXPECT_EQ(s->data[0], 2 + 250) << "the surrogate pair at 250..253 is not split";
}

TEST_F(UsbDescCacheTest, SnoopsSuccessfulGetDescriptorOnly)
{
    // A setup packet of 8 bytes, then the data. Bytes 2 and 3 ask for index 0 of type 1, and bytes
    // 6 and 7 for 18 bytes.
    Bytes urb = {0x80, 6, 0, 1, 0, 0, 18, 0};
    urb.insert(urb.end(), deviceDescriptor.begin(), deviceDescriptor.end());
    // Each row but the last spoils one thing: the status, the recipient in the request type, the
    // endpoint, a length below the setup packet, or a device descriptor cut to 17 bytes. The good
    // row must come last because the cache is not emptied between rows.
    struct Case {
        uint8 requestType, endpoint;
        int32 status;
        uint32 length;
        int stored;
    } cases[] = {
        {0x80, 0, 4, (uint32)urb.size(), 0},
        {0x81, 0, 0, (uint32)urb.size(), 0},
        {0x80, 1, 0, (uint32)urb.size(), 0},
        {0x80, 0, 0, 7, 0},
        {0x80, 0, 0, 8 + 17, 0},
        {0x80, 0, 0, (uint32)urb.size(), 1},
    };
    for (const Case &c : cases) {
        urb[0] = c.requestType;
        UsbDescSnoop snoop = {urb.data(), c.length, c.status, c.endpoint};
        UsbDescCache_SnoopUrb(&cache_, &snoop);
        EXPECT_EQ(UsbDescCache_Count(&cache_), c.stored);
    }
    EXPECT_EQ(memcmp(UsbDescCache_GetDevice(&cache_), deviceDescriptor.data(), 18), 0);

    // The language comes from bytes 4 and 5 of the setup packet, 0x0409, and the string is stored
    // under it.
    Bytes string = {0x80, 6, 1, 3, 0x09, 0x04, 4, 0, 4, 3, 'A', 0};
    UsbDescSnoop snoop = {string.data(), (uint32)string.size(), 0, 0};
    UsbDescCache_SnoopUrb(&cache_, &snoop);
    EXPECT_NE(UsbDescCache_Find(&cache_, 3, 1, 0x0409), nullptr);
}

TEST_F(UsbDescCacheTest, EndpointAndInterfaceIteration)
{
    Add(2, 0, TwoInterfaceConfig());
    const UsbDescEntry *config = UsbDescCache_FindConfig(&cache_, 1);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Endpoints(config, 0, -1), (std::vector<uint8>{0x81, 0x83}));
    EXPECT_EQ(Endpoints(config, 1, 1), (std::vector<uint8>{0x84}));
    EXPECT_EQ(Endpoints(config, -1, -1), (std::vector<uint8>{0x81, 0x82, 0x83, 0x84}));
    EXPECT_EQ(Endpoints(config, 2, -1), (std::vector<uint8>{}));

    UsbDescInterfaceIter iter;
    UsbDesc_InterfaceIterInit(config, &iter);
    std::vector<uint8> interfaces;
    while (UsbDesc_InterfaceIterNext(&iter)) {
        interfaces.push_back(iter.interface[2]);
    }
    // Each interface is reported once, although it has two alternate settings.
    EXPECT_EQ(interfaces, (std::vector<uint8>{0, 1}));
}

// A configuration with wTotalLength set to its size, from the descriptors after the header.
Bytes Config(const Bytes &rest)
{
    Bytes config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    config.insert(config.end(), rest.begin(), rest.end());
    // The low byte is enough, as the configurations built here stay well below 256 bytes.
    config[2] = (uint8)config.size();
    return config;
}

// In the good configuration the first endpoint is at 9 + 18 = 27 and the next interface at 34. A
// zero length at 34 gives no way forward, so the walk ends with 0x81 found. A total of 52 also
// hides 0x83, which belongs to the interface starting at 59. A short endpoint is passed over and
// the walk goes on to 0x82.
TEST_F(UsbDescCacheTest, MalformedConfigurationsStopTheWalk)
{
    const Bytes good = TwoInterfaceConfig();
    auto changed = [&](size_t at, uint8 value) {
        Bytes bytes = good;
        bytes[at] = value;
        // Clears the high byte too, so that value is the whole total length.
        if (at == 2) {
            bytes[3] = 0;
        }
        return bytes;
    };
    struct Case {
        const char *what;
        Bytes config;
        std::vector<uint8> endpoints;
    } cases[] = {
        {"zero bLength in the middle", changed(9 + 18 + 7, 0), {0x81}},
        {"bLength past the end", changed(9 + 18, 200), {}},
        {"wTotalLength cuts the data", changed(2, 9 + 18 + 7 + 18), {0x81}},
        {"wTotalLength below the header", changed(2, 1), {}},
        {"short interface", Config({8, 4, 0, 0, 1, 3, 0, 0, 7, 5, 0x81, 3, 8, 0, 10}), {}},
        {"short endpoint",
         Config({9, 4, 0, 0, 2, 3, 0, 0, 0, 6, 5, 0x81, 3, 8, 0, 7, 5, 0x82, 3, 8, 0, 10}),
         {0x82}},
        {"endpoint before any interface", Config({7, 5, 0x81, 3, 8, 0, 10}), {}},
        {"one byte left over", Config({9, 4, 0, 0, 1, 3, 0, 0, 0, 7, 5, 0x81, 3, 8, 0, 10, 7}),
         {0x81}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The entry is made by hand so that the bytes reach the iterator unchecked. It does not
        // belong to the cache, so the test frees it.
        UsbDescEntry *config = UsbDescCache_NewEntry((uint32)c.config.size());
        memcpy(config->data, c.config.data(), c.config.size());
        EXPECT_EQ(Endpoints(config, 0, -1), c.endpoints);
        UsbDescCache_FreeEntry(config);
    }
}

// Periodic intervals come out in microframes of 125 us. Full-speed interrupt counts milliseconds,
// 10 * 8 = 80; high speed uses a power of two, 2^(4 - 1) = 8. Bulk values and invalid isochronous
// ones are returned unchanged. A high-speed interrupt value of 32 is read as milliseconds, 32 * 8
// = 256, with a warning.
TEST(UsbDescIntervalTest, Intervals)
{
    struct Case {
        uint32 speed;
        uint8 attributes, bInterval;
        uint32 interval;
        const char *warning;
    } cases[] = {
        {USB_SPEED_FULL, 3, 10, 80, NULL},
        {USB_SPEED_HIGH, 3, 4, 8, NULL},
        {USB_SPEED_FULL, 1, 1, 8, NULL},
        {USB_SPEED_HIGH, 1, 4, 8, NULL},
        {USB_SPEED_HIGH, 1, 16, 32768, NULL},
        {USB_SPEED_FULL, 2, 0, 0, NULL},
        {USB_SPEED_HIGH, 2, 3, 3, NULL},
        {USB_SPEED_FULL, 1, 0, 0, "USB: Invalid bInterval (0) for Isochronous pipe."},
        {USB_SPEED_HIGH, 1, 17, 17, "USB: Invalid bInterval (17) for Isochronous pipe."},
        {USB_SPEED_HIGH, 3, 32, 256,
         "USB: Invalid bInterval (32) for high-speed Interrupt pipe. May have detected device "
         "speed incorrectly."},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so that the exact comparison below sees that row's warning
        // alone.
        ombrix::test::LogCapture log;
        const uint8 endpoint[7] = {7, 5, 0x81, c.attributes, 8, 0, c.bInterval};
        EXPECT_EQ(UsbDesc_EndpointInterval(c.speed, endpoint), c.interval)
            << c.speed << " " << (int)c.attributes << " " << (int)c.bInterval;
        EXPECT_EQ(log.text(), c.warning != NULL ? c.warning : "");
    }
}

}  // namespace
