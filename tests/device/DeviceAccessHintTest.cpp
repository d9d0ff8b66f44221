// What the port's label tells a user who may not open a device: its owner, group and mode, and
// the fix that applies to them.

#include "device/serial/DeviceAccessHint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct HintCase {
    const char* name;
    DeviceAccessHint::Facts facts;
    const char* hint;
};

void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr unsigned int kChar = S_IFCHR;

DeviceAccessHint::Facts Device(const char* path, unsigned int mode, const char* owner,
                               const char* group) {
    DeviceAccessHint::Facts f;
    f.path = QString::fromLatin1(path);
    f.mode = kChar | mode;
    f.owner = QString::fromLatin1(owner);
    f.group = QString::fromLatin1(group);
    f.groupIsRoots = f.group == QLatin1String("root");
    f.user = QStringLiteral("ann");
    return f;
}

DeviceAccessHint::Facts With(DeviceAccessHint::Facts f, bool member, bool inSession,
                             bool dialoutMember = false, bool owner = false) {
    f.groupMember = member;
    f.groupInSession = inSession;
    f.dialoutMember = dialoutMember || (member && f.group == QLatin1String("dialout"));
    f.userIsOwner = owner;
    return f;
}

class AccessHint : public ::testing::TestWithParam<HintCase> {};

} // namespace

TEST_P(AccessHint, NamesTheDeviceAndTheFixThatApplies) {
    EXPECT_EQ(DeviceAccessHint::text(GetParam().facts).toStdString(), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AccessHint,
    ::testing::Values(
        HintCase{"DialoutGroupMayAndTheUserIsNotInIt",
                 With(Device("/dev/ttyUSB0", 0660, "root", "dialout"), false, false),
                 "/dev/ttyUSB0 is crw-rw---- root dialout: the user needs the dialout group: sudo "
                 "usermod -aG dialout ann, then log in again"},
        HintCase{"DialoutGroupJoinedButNotLoggedInAgain",
                 With(Device("/dev/ttyUSB0", 0660, "root", "dialout"), true, false),
                 "/dev/ttyUSB0 is crw-rw---- root dialout: ann is in the dialout group, but not in "
                 "this session yet: log in again"},
        HintCase{"AGroupOfAnotherName",
                 With(Device("/dev/ttyACM0", 0660, "root", "uucp"), false, false),
                 "/dev/ttyACM0 is crw-rw---- root uucp: the user needs the uucp group: sudo "
                 "usermod -aG uucp ann, then log in again"},
        HintCase{"OnlyTheOwnerMay",
                 With(Device("/dev/ttyUSB0", 0600, "root", "root"), false, false),
                 "/dev/ttyUSB0 is crw------- root root"
                 ": only root may open it; a udev rule lets the dialout group in: "
                 "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\" in "
                 "/etc/udev/rules.d/60-serial.rules, then sudo udevadm trigger (until the next "
                 "boot: sudo chgrp dialout /dev/ttyUSB0; sudo chmod g+rw /dev/ttyUSB0); and the "
                 "user needs the dialout group: sudo usermod -aG dialout ann, then log in again"},
        HintCase{"DialoutGroupWithoutReadAndWrite",
                 With(Device("/dev/ttyUSB0", 0600, "root", "dialout"), true, true),
                 "/dev/ttyUSB0 is crw------- root dialout"
                 ": only root may open it; a udev rule lets the dialout group in: "
                 "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\" in "
                 "/etc/udev/rules.d/60-serial.rules, then sudo udevadm trigger (until the next "
                 "boot: sudo chgrp dialout /dev/ttyUSB0; sudo chmod g+rw /dev/ttyUSB0)"},
        HintCase{"RootsGroupIsNoGroupToJoin",
                 With(Device("/dev/ttyUSB0", 0660, "root", "root"), false, false, true),
                 "/dev/ttyUSB0 is crw-rw---- root root"
                 ": only root may open it; a udev rule lets the dialout group in: "
                 "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\" in "
                 "/etc/udev/rules.d/60-serial.rules, then sudo udevadm trigger (until the next "
                 "boot: sudo chgrp dialout /dev/ttyUSB0; sudo chmod g+rw /dev/ttyUSB0)"},
        HintCase{"APtyOfAnotherUser", With(Device("/dev/pts/3", 0620, "bob", "tty"), false, false),
                 "/dev/pts/3 is crw--w---- bob tty: a pty belongs to whoever made it: run that "
                 "program as ann, or give it to ann: sudo chown ann /dev/pts/3"},
        HintCase{"TheOwnerShutThemselvesOut",
                 With(Device("/dev/ttyS0", 0060, "ann", "dialout"), true, true, true, true),
                 "/dev/ttyS0 is c---rw---- ann dialout: its owner may not read and write it: chmod "
                 "u+rw /dev/ttyS0"},
        HintCase{"TheGroupMayAndTheSessionHasItYetNo",
                 With(Device("/dev/ttyS0", 0660, "root", "dialout"), true, true),
                 "/dev/ttyS0 is crw-rw---- root dialout: the dialout group may, and this session "
                 "has it: something else refuses (an ACL? getfacl /dev/ttyS0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// No hint where access is no problem: a device that is not there, and no device at all.
TEST(AccessHintFor, NothingWhereAccessIsNotWhatFailed) {
    EXPECT_EQ(DeviceAccessHint::forDevice(QStringLiteral("/dev/ttyS-none-kavro")), QString());
    EXPECT_EQ(DeviceAccessHint::forDevice(QString()), QString());
    EXPECT_EQ(DeviceAccessHint::forDevice(QStringLiteral("/dev/null")), QString())
        << "anyone may read and write it";
}
