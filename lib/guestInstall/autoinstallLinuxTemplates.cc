#include "autoinstallLinuxTemplates.h"

// Shell lines of the post-install steps: the boot disc's upgraders, copied into the new system
// under their own names.
#define COPY_UPGRADERS                                                  \
    "mkdir -p /tmp/ombrix-toolsmnt0\n"                                  \
    "mount -t iso9660 /dev/hda /tmp/ombrix-toolsmnt0\n"                 \
    "mkdir -p /opt/ombrix-tools-installer\n"                            \
    "cp -r /tmp/ombrix-toolsmnt0/* /opt/ombrix-tools-installer/\n"      \
    "cd /opt/ombrix-tools-installer\n"                                  \
    "mv upgra32 ombrix-tools-upgrader-32\n"                             \
    "mv upgra64 ombrix-tools-upgrader-64\n"                             \
    "mv upgrade.sh run_upgrader.sh\n"                                   \
    "chmod +x ombrix-tools-upgrader-32 ombrix-tools-upgrader-64 run_upgrader.sh\n"


// Placeholders: root password (crypted), installation-number prefix, installation number,
// package groups, user name, user password (DES crypt), user name, full name, user name.
const char kKickstartTemplate[] = R"TEXT(# Written by Ombrix Glide Start
install
cdrom
lang en_US
langsupport en_US
network --bootproto dhcp
keyboard us
zerombr yes
clearpart --all
part /boot --size 50
part swap --recommended
part / --size 3000 --grow --maxsize 4000
part /home --size 1000 --grow
mouse generic3ps/2
firewall --enabled
timezone --utc America/Los_Angeles
xconfig --resolution=800x600
rootpw --iscrypted %s
reboot
auth --useshadow --enablemd5
bootloader --location=mbr
%skey %s

%packages --resolvedeps
python
%s

%post
)TEXT"
    COPY_UPGRADERS
    R"TEXT(sed -i 's/^id:5:initdefault:/id:3:initdefault:/' /etc/inittab
sed -i 's/^GRAPHICAL=.*/GRAPHICAL=no/' /etc/sysconfig/init
cp /etc/rc.d/rc.local /etc/rc.d/rc.local.ombrix
cat >> /etc/rc.d/rc.local << 'OMBRIX_EOF'
echo "Installing Ombrix Tools, please wait..."
selinuxMode=
if [ -x /usr/sbin/getenforce ]; then selinuxMode=`/usr/sbin/getenforce`; /usr/sbin/setenforce 0; fi
(cd /opt/ombrix-tools-installer && ./run_upgrader.sh)
mv -f /etc/rc.d/rc.local.ombrix /etc/rc.d/rc.local
rm -rf /opt/ombrix-tools-installer
sed -i 's/^id:3:initdefault:/id:5:initdefault:/' /etc/inittab
sed -i 's/^GRAPHICAL=.*/GRAPHICAL=yes/' /etc/sysconfig/init
if [ "$selinuxMode" = "Enforcing" ]; then /usr/sbin/setenforce 1; fi
telinit 5
OMBRIX_EOF
/usr/sbin/adduser %s
/usr/sbin/usermod -p '%s' %s
/usr/bin/chfn -f "%s" %s
cd /
umount /tmp/ombrix-toolsmnt0
rmdir /tmp/ombrix-toolsmnt0
)TEXT";

#define PRESEED_SCRIPT                                                                        \
    "mkdir -p /tmp/ombrix-toolsmnt0; mount -t iso9660 /dev/scd0 /tmp/ombrix-toolsmnt0; "     \
    "mkdir -p /target/opt/ombrix-tools-installer; "                                          \
    "cp -r /tmp/ombrix-toolsmnt0/* /target/opt/ombrix-tools-installer/; "                     \
    "cd /target/opt/ombrix-tools-installer; mv upgra32 ombrix-tools-upgrader-32; "            \
    "mv upgra64 ombrix-tools-upgrader-64; mv upgrade.sh run_upgrader.sh; "                   \
    "chmod +x ombrix-tools-upgrader-32 ombrix-tools-upgrader-64 run_upgrader.sh; "           \
    "cp /target/etc/rc.local rc.local.orig; cp /target/etc/issue issue.orig; "               \
    "sed '$d' rc.local.orig > /target/etc/rc.local; "                                        \
    "mv /target/etc/rc2.d/S*gdm /target/etc/rc2.d/S*kdm . 2>/dev/null; "                     \
    "echo 'Ombrix Glide Start: please wait while Ombrix Tools is being installed...' "       \
    "> /target/etc/issue; "                                                                  \
    "echo 'chvt 2; cd /opt/ombrix-tools-installer && ./run_upgrader.sh; "                    \
    "cp rc.local.orig /etc/rc.local; cp issue.orig /etc/issue; "                             \
    "mv S*gdm S*kdm /etc/rc2.d/ 2>/dev/null; cd /; rm -rf /opt/ombrix-tools-installer; "     \
    "chvt 1; if [ -x /etc/init.d/gdm ]; then /etc/init.d/gdm start; "                        \
    "elif [ -x /etc/init.d/kdm ]; then /etc/init.d/kdm start; fi' >> /target/etc/rc.local; " \
    "cd /; umount /tmp/ombrix-toolsmnt0"

// Placeholders: full name, user name, user password (MD5 crypt).
const char kPreseedTemplate[] =
    "d-i\tfinish-install/reboot_in_progress\tnote\t\n"
    "d-i\tdebian-installer/language\tstring\ten\n"
    "d-i\tdebian-installer/country\tstring\tUS\n"
    "d-i\tdebian-installer/locale\tstring\ten_US.UTF-8\n"
    "d-i\ttime/zone\tstring\tAmerica/Los_Angeles\n"
    "d-i\tconsole-setup/layoutcode\tstring\tus\n"
    "d-i\tconsole-setup/layout\tselect\tU.S. English\n"
    "d-i\tpartman-auto/disk\tstring\t/dev/sda\n"
    "d-i\tpartman-auto/method\tstring\tregular\n"
    "d-i\tpartman-auto/choose_recipe\tselect\tAll files in one partition (recommended for new "
    "users)\n"
    "d-i\tpartman/confirm_write_new_label\tboolean\ttrue\n"
    "d-i\tpartman/choose_partition\tselect\tfinish\n"
    "d-i\tpartman/confirm\tboolean\ttrue\n"
    "d-i\tpasswd/user-fullname\tstring\t%s\n"
    "d-i\tpasswd/username\tstring\t%s\n"
    "d-i\tpasswd/user-password-crypted\tpassword\t%s\n"
    "d-i\tuser-setup/encrypt-home\tboolean\tfalse\n"
    "ubiquity\tubiquity/reboot\tboolean\ttrue\n"
    "ubiquity\tmigration-assistant/partitions\tmultiselect\t\n"
    "ubiquity\tubiquity/summary\tnote\t\n"
    "ubiquity\tapt-setup/security-updates-failed\tnote\t\n"
    "ubiquity\tubiquity/success_command\tstring\t" PRESEED_SCRIPT "\n"
    "d-i\tpreseed/late_command\tstring\t" PRESEED_SCRIPT "\n";

const char kAutoYaSTSoftware[] = R"TEXT(  <software>
    <base>default</base>
  </software>
)TEXT";

// Placeholders: software section, root password, user password (both MD5 crypt), user name,
// full name.
const char kAutoYaSTTemplate[] = R"TEXT(<?xml version="1.0"?>
<!DOCTYPE profile>
<profile xmlns="http://www.suse.com/1.0/yast2ns" xmlns:config="http://www.suse.com/1.0/configns">
  <general>
    <mode>
      <confirm config:type="boolean">false</confirm>
    </mode>
  </general>
  <partitioning config:type="list">
    <drive>
      <use>all</use>
    </drive>
  </partitioning>
%s  <users config:type="list">
    <user>
      <username>root</username>
      <encrypted config:type="boolean">true</encrypted>
      <user_password><![CDATA[%s]]></user_password>
    </user>
    <user>
      <encrypted config:type="boolean">true</encrypted>
      <user_password><![CDATA[%s]]></user_password>
      <username>%s</username>
      <fullname>%s</fullname>
    </user>
  </users>
  <scripts>
    <post-scripts config:type="list">
      <script>
        <filename>tools-install.sh</filename>
        <interpreter>shell</interpreter>
        <source><![CDATA[
)TEXT"
    COPY_UPGRADERS
    R"TEXT(./run_upgrader.sh
cd /
umount /tmp/ombrix-toolsmnt0
rmdir /tmp/ombrix-toolsmnt0
rm -rf /opt/ombrix-tools-installer
]]></source>
      </script>
    </post-scripts>
  </scripts>
</profile>
)TEXT";

// Placeholders: security user, real name, user name, user password, superuser password; the
// values are Perl single-quoted strings.
const char kAutoInstTemplate[] = R"TEXT(#!/usr/bin/perl -cw
# Written by Ombrix Glide Start
$o = {
  'security' => 3,
  'security_user' => '%s',
  'users' => [
    {
      'realname' => '%s',
      'name' => '%s',
      'password' => '%s',
      'shell' => '/bin/bash',
      'icon' => 'default',
    },
  ],
  'superuser' => {
    'password' => '%s',
    'realname' => 'root',
    'uid' => '0',
    'gid' => '0',
    'home' => '/root',
    'shell' => '/bin/bash',
  },
  'compssUsersChoice' => {
    'KDE' => 1,
    'CONFIG' => 1,
    'TEXT_TOOLS' => 1,
    'SHELLS' => 1,
    'WEB' => 1,
    'INSTANT_MESSAGING' => 1,
    'REMOTE_ACCESS' => 1,
    'OFFICE' => 1,
  },
  'default_packages' => [ 'sudo', 'x11-driver-video-ombrix' ],
  'interactive' => 'gtk',
  'locale' => {
    'lang' => 'en_US',
    'country' => 'US',
    'utf8' => 1,
  },
  'net' => {
    'network' => { 'NETWORKING' => 'yes' },
    'ifcfg' => { 'eth0' => { 'DEVICE' => 'eth0', 'BOOTPROTO' => 'dhcp', 'ONBOOT' => 'yes' } },
  },
  'authentication' => {
    'shadow' => 1,
    'md5' => 1,
  },
  'keyboard' => { 'KEYBOARD' => 'us' },
  'timezone' => {
    'timezone' => 'America/New_York',
    'UTC' => 1,
  },
  'X' => {
    'monitors' => [ { 'VendorName' => 'Generic', 'ModelName' => '1024x768 @ 60 Hz' } ],
    'resolution_wanted' => '1024x768',
    'default_depth' => 24,
  },
  'partitioning' => {
    'auto_allocate' => 1,
    'clearall' => 1,
    'eraseBadPartitions' => 0,
  },
  'autoExitInstall' => 1,
  'postInstall' => '
)TEXT"
    COPY_UPGRADERS
    R"TEXT(umount /tmp/ombrix-toolsmnt0
rmdir /tmp/ombrix-toolsmnt0
sed -i "s/^id:5:initdefault:/id:3:initdefault:/" /etc/inittab
sed -i "s/^SPLASH=.*/SPLASH=verbose/" /etc/sysconfig/bootsplash
cp /etc/rc.d/rc.local /etc/rc.d/rc.local.ombrix
cat >> /etc/rc.d/rc.local << OMBRIX_EOF
echo "Installing Ombrix Tools, please wait..."
cd /opt/ombrix-tools-installer && ./run_upgrader.sh
mv -f /etc/rc.d/rc.local.ombrix /etc/rc.d/rc.local
sed -i "s/^id:3:initdefault:/id:5:initdefault:/" /etc/inittab
sed -i "s/^SPLASH=.*/SPLASH=silent/" /etc/sysconfig/bootsplash
telinit 5
OMBRIX_EOF
',
};
)TEXT";
