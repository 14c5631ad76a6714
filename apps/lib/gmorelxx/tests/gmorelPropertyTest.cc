// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "gmorelProperty.h"
#include "logCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ombrix::test::LogCapture;

Glib::RefPtr<Glib::Object> New(GType type)
{
    return gmorel::Wrap(G_OBJECT(g_object_new(type, nullptr)));
}

// The direction of the question counts: an ISO backing is a file backing, but a file backing is
// not an ISO backing. Both orders are in the table.
TEST(GmorelPropertyTest, IsATestsMatchSubtypesAndNotSiblings)
{
    struct Case {
        GType object;
        GType family;
        bool expected;
    } cases[] = {
        {tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_file_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type(),
         tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_pipe_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_device_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type(), true},
        {tessel_qor_vm_device_virtual_lsi_logic_sascontroller_get_type(),
         tessel_qor_vm_device_virtual_device_get_type(), true},
        {tessel_qor_vm_device_virtual_ruxnet2_get_type(),
         tessel_qor_vm_device_virtual_ruxnet_get_type(), true},
        // Siblings and parents do not match.
        {tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type(),
         tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type(), false},
        {tessel_qor_vm_device_virtual_device_file_backing_info_get_type(),
         tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(), false},
        {tessel_qor_vm_device_virtual_cdrom_get_type(),
         tessel_qor_vm_device_virtual_device_backing_info_get_type(), false},
    };
    for (const Case &c : cases) {
        auto object = New(c.object);
        // The row holds bare GType numbers, so a failure prints the names of both types.
        EXPECT_EQ(gmorel::IsA(object->gobj(), c.family), c.expected)
            << g_type_name(c.object) << " is-a " << g_type_name(c.family);
    }
    // A null instance belongs to no type, and its type name is still a printable text.
    EXPECT_FALSE(gmorel::IsA(nullptr, tessel_qor_vm_device_virtual_device_get_type()));
    EXPECT_STREQ(gmorel::TypeName(nullptr), "(null)");
}

// The plain readers report no error: an unset property, a missing one, one of another kind and a
// null object all give an empty value. A caller who must tell 0 from absent needs the optional
// readers instead.
TEST(GmorelPropertyTest, UnsetMissingAndOtherKindsReadAsEmpty)
{
    auto disk = New(tessel_qor_vm_device_virtual_disk_get_type());
    // Borrowed from the handle, so disk has to outlive each use of it.
    GObject *o = disk->gobj();
    // Unset properties read as their kind's default.
    EXPECT_FALSE(gmorel::GetObjectProperty(o, "backing"));
    EXPECT_EQ(gmorel::GetIntProperty(o, "key"), 0);
    EXPECT_EQ(gmorel::GetInt64Property(o, "capacityInKB"), 0);
    // Missing properties.
    EXPECT_FALSE(gmorel::GetBoolProperty(o, "noSuchProperty"));
    EXPECT_EQ(gmorel::GetStringProperty(o, "noSuchProperty"), "");
    EXPECT_FALSE(gmorel::GetOperationProperty(o, "noSuchProperty"));
    // Read as another kind.
    gmorel::SetIntProperty(o, "key", 4000);
    // Both properties hold real values before they are read as the wrong kind. With key still at
    // 0, a 0 from the 64-bit reader would prove nothing.
    gmorel::SetObjectProperty(
        o, "backing", New(tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type()));
    EXPECT_FALSE(gmorel::GetBoolProperty(o, "key"));
    EXPECT_EQ(gmorel::GetStringProperty(o, "key"), "");
    // Integers are not widened: key holds 4000 as an int, yet the 64-bit reader gives 0.
    EXPECT_EQ(gmorel::GetInt64Property(o, "key"), 0);
    EXPECT_EQ(gmorel::GetIntProperty(o, "backing"), 0);
    EXPECT_FALSE(gmorel::GetObjectProperty(o, "key"));
    EXPECT_FALSE(gmorel::GetOperationProperty(o, "key"));
    // Null objects.
    EXPECT_FALSE(gmorel::GetBoolProperty(nullptr, "connected"));
    EXPECT_FALSE(gmorel::IsOptionalSet(nullptr, "connected"));
    // The right kinds.
    EXPECT_EQ(gmorel::GetIntProperty(o, "key"), 4000);
    EXPECT_TRUE(gmorel::IsA(gmorel::GetObjectProperty(o, "backing")->gobj(),
                            tessel_qor_vm_device_virtual_device_file_backing_info_get_type()));
}

// The optional readers keep "was it set" apart from the value: writeThrough reads as empty at
// first, and as a present false once false has been written.
TEST(GmorelPropertyTest, OptionalPropertiesCountOnlyOnceSet)
{
    auto backing = New(tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type());
    GObject *o = backing->gobj();
    EXPECT_FALSE(gmorel::GetOptionalBoolProperty(o, "writeThrough"));
    EXPECT_FALSE(gmorel::GetOptionalStringProperty(o, "diskMode"));
    // A value equal to the default still counts as set.
    gmorel::SetBoolProperty(o, "writeThrough", false);
    // Has to be an ASSERT, since the next line dereferences the result and must not run on an
    // empty one.
    ASSERT_TRUE(gmorel::GetOptionalBoolProperty(o, "writeThrough"));
    EXPECT_FALSE(*gmorel::GetOptionalBoolProperty(o, "writeThrough"));
    // Setting one optional property leaves its neighbours on the same object unset.
    EXPECT_FALSE(gmorel::GetOptionalBoolProperty(o, "split"));
    // The mark alone decides; another data value is no mark.
    g_object_set_data(o, "_split", GINT_TO_POINTER(2));
    EXPECT_FALSE(gmorel::GetOptionalBoolProperty(o, "split"));

    auto card = New(tessel_qor_vm_device_virtual_machine_video_card_get_type());
    EXPECT_FALSE(gmorel::GetOptionalInt64Property(card->gobj(), "videoRamSizeInKB"));
    // Written through plain GObject calls and not through a gmorel setter, so the property has to
    // count as set however it was written.
    GValue big = G_VALUE_INIT;
    g_value_init(&big, G_TYPE_INT64);
    // 1 shifted by 40 is 1099511627776, whose low 32 bits are all zero. A cut to 32 bits anywhere
    // on the way would therefore show up as 0.
    g_value_set_int64(&big, G_GINT64_CONSTANT(1) << 40);
    g_object_set_property(card->gobj(), "videoRamSizeInKB", &big);
    EXPECT_EQ(gmorel::GetOptionalInt64Property(card->gobj(), "videoRamSizeInKB"),
              G_GINT64_CONSTANT(1) << 40);
}

TEST(GmorelPropertyTest, TheOperationIsOneBoxedTypeThatRoundTrips)
{
    auto spec = New(tessel_qor_vm_device_virtual_device_spec_get_type());
    GObject *o = spec->gobj();
    EXPECT_FALSE(gmorel::GetOperationProperty(o, "operation"));
    gmorel::SetOperationProperty(o, "operation",
                                 TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT);
    EXPECT_EQ(gmorel::GetOperationProperty(o, "operation"),
              TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT);

    // The class owns the returned spec, so it is not freed here.
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), "operation");
    GType type = tessel_qor_vm_device_virtual_device_spec_operation_get_type();
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(pspec), type);
    EXPECT_TRUE(G_TYPE_IS_BOXED(type));
    // Asking again must give the same GType. A type registered anew on each call would no longer
    // match the one the property was declared with, and values would fail their type check.
    EXPECT_EQ(tessel_qor_vm_device_virtual_device_spec_operation_get_type(), type);

    // A spec carries the device it changes; the handle keeps it alive.
    auto cdrom = New(tessel_qor_vm_device_virtual_cdrom_get_type());
    gmorel::SetObjectProperty(o, "device", cdrom);
    // Kept to compare addresses: the spec must hand back the very same instance, not a copy of the
    // device.
    GObject *raw = cdrom->gobj();
    cdrom.reset();
    EXPECT_EQ(gmorel::GetObjectProperty(o, "device")->gobj(), raw);
}

// Four writes are refused, with one warning each: an int to a boolean property, a text to a
// missing property, an operation to a boolean property, and a write to a null object.
TEST(GmorelPropertyTest, WritesOfMissingOrOtherKindsAreLoggedAndDropped)
{
    // Has to exist before the first refused write, or that warning would be missing from the count
    // of 4.
    LogCapture log;
    auto info = New(tessel_qor_vm_device_virtual_device_connect_info_get_type());
    GObject *o = info->gobj();
    gmorel::SetIntProperty(o, "connected", 1);
    gmorel::SetStringProperty(o, "noSuchProperty", "x");
    gmorel::SetOperationProperty(o, "startConnected",
                                 TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_ADD);
    gmorel::SetBoolProperty(nullptr, "connected", true);
    // A refused write must not mark the property as set, or the optional readers would report a
    // value that was never stored.
    EXPECT_FALSE(gmorel::IsOptionalSet(o, "connected"));
    EXPECT_FALSE(gmorel::IsOptionalSet(o, "startConnected"));
    EXPECT_EQ(log.count("gmorel: cannot set property"), 4u) << log.text();
    EXPECT_TRUE(log.contains(
        "gmorel: cannot set property \"connected\" of TesselQorVmDeviceVirtualDeviceConnectInfo"));

    // The same property takes a value of its own kind afterwards, so the refusal left nothing
    // blocked.
    gmorel::SetBoolProperty(o, "connected", true);
    EXPECT_TRUE(gmorel::GetBoolProperty(o, "connected"));
    EXPECT_TRUE(gmorel::IsOptionalSet(o, "connected"));
}

}  // namespace

// The watches the back-ends follow server objects with.
struct Watcher : public sigc::trackable {
    // Slots made from this with sigc::mem_fun are cut when the watcher is destroyed, because it
    // derives from sigc::trackable. A watcher without that base would have to disconnect by hand.
    void Seen() { count++; }
    int count = 0;
};

TEST(GmorelPropertyTest, AWatchRunsAtOnceAndOnEveryChangeUntilItEnds)
{
    Glib::RefPtr<Glib::Object> config = New(tessel_qor_virtual_machine_config_info_get_type());
    Watcher name, all;
    sigc::connection named =
        gmorel::WatchProperty(config, "name", sigc::mem_fun(name, &Watcher::Seen));
    // An empty name follows every property of the object. The returned connection is dropped,
    // which does not end the watch.
    gmorel::WatchProperty(config, "", sigc::mem_fun(all, &Watcher::Seen));
    EXPECT_EQ(1, name.count);
    EXPECT_EQ(1, all.count);
    g_object_set(config->gobj(), "name", "a", nullptr);
    g_object_set(config->gobj(), "guestId", "otherGuest", nullptr);
    // Both counters start at 1 from the immediate run. The change of name raises both to 2, and
    // the change of guestId raises only the one that follows everything, to 3.
    EXPECT_EQ(2, name.count);
    EXPECT_EQ(3, all.count);
    named.disconnect();
    g_object_set(config->gobj(), "name", "b", nullptr);
    EXPECT_EQ(2, name.count);

    // A watcher that goes ends its watch; a connected one without the first run; none on null.
    {
        Watcher gone;
        // This watch is still connected when gone leaves the scope. The later change of name to
        // "c" would call into a dead object if the destruction did not cut the slot.
        gmorel::WatchProperty(config, "name", sigc::mem_fun(gone, &Watcher::Seen));
    }
    Watcher later;
    gmorel::ConnectProperty(config, "version", sigc::mem_fun(later, &Watcher::Seen));
    EXPECT_EQ(0, later.count);
    // Two properties change in one call, but the watcher follows only version and so counts 1.
    g_object_set(config->gobj(), "name", "c", "version", "rux-8", nullptr);
    EXPECT_EQ(1, later.count);
    // Without an object there is not even the immediate run: the connection comes back unconnected
    // and the count stays at 1.
    EXPECT_FALSE(
        gmorel::WatchProperty({}, "name", sigc::mem_fun(later, &Watcher::Seen)).connected());
    EXPECT_EQ(1, later.count);
}

TEST(GmorelPropertyTest, TextArraysReadInOrderAndInvalidTextsReadEmpty)
{
    Glib::RefPtr<Glib::Object> vm = New(tessel_qor_virtual_machine_get_type());
    EXPECT_TRUE(gmorel::GetTextsProperty(vm->gobj(), "disabledMethod").empty());
    // The nullptr ends the list, while the empty string before it is an entry of its own. The
    // bytes FF and FE never occur in valid UTF-8.
    const char *texts[] = {"ResetVM_Task", "\xff\xfe", "", nullptr};
    g_object_set(vm->gobj(), "disabledMethod", texts, nullptr);
    // An invalid text turns into an empty entry and is not dropped, so three texts in give three
    // out and positions still match.
    EXPECT_EQ((std::vector<utf::string>{"ResetVM_Task", "", ""}),
              gmorel::GetTextsProperty(vm->gobj(), "disabledMethod"));
    EXPECT_TRUE(gmorel::GetTextsProperty(vm->gobj(), "name").empty());
    EXPECT_TRUE(gmorel::GetTextsProperty(nullptr, "disabledMethod").empty());
}
