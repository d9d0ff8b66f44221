// The port list of the running program: it follows devices that come and go, takes typed ports
// ("7", "COM7", a device path), remembers a typed port at POWER OFF, and tells a port held by
// another process from other failures.

#include "app/SessionFixture.h"

#include "text/IniFile.h"
#include "window/ElidedLabel.h"

#include <QLineEdit>
#include <QTimer>
#include <memory>

namespace {

// A port list whose ports the test changes while the program runs.
class ChangingPortList : public PortListProvider {
public:
    explicit ChangingPortList(std::shared_ptr<QList<PortRecord>> ports)
        : m_ports(std::move(ports)) {}
    QList<PortRecord> ports() const override { return *m_ports; }

private:
    std::shared_ptr<QList<PortRecord>> m_ports;
};

const PortRecord kSerial0{1, QStringLiteral("/dev/ttyS0"), QString()}; // "1= ( /dev/ttyS0 )"
const PortRecord kSerial2{3, QStringLiteral("/dev/ttyS2"), QString()};
const PortRecord kUsb0{33, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")};
const PortRecord kUsb1{34, QStringLiteral("/dev/ttyUSB1"), QString()};
const PortRecord kAcm0{65, QStringLiteral("/dev/ttyACM0"), QStringLiteral("Arduino Uno")};

class PortListSession : public SessionFixture {
protected:
    void startWith(const QList<PortRecord>& records) {
        *ports = records;
        StartupEnvironment environment;
        environment.makeDevice = [this] {
            auto fake = std::make_unique<FakeSerialDevice>();
            device = fake.get();
            return fake;
        };
        environment.makePortList = [this](const QString&) {
            return std::make_unique<ChangingPortList>(ports);
        };
        start(std::move(environment));
    }

    QComboBox* portList() { return control<QComboBox>("CommPortCombo"); }
    void typePort(const QString& text) {
        QLineEdit* edit = portList()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QString storedPort() const {
        return IniFile(settingsFile())
            .ReadString(QStringLiteral("Kavro"), QStringLiteral("CommPort"), QStringLiteral("-"));
    }

    std::shared_ptr<QList<PortRecord>> ports = std::make_shared<QList<PortRecord>>();
    FakeSerialDevice* device = nullptr;
};

} // namespace

// Devices come and go while the program runs: every scan (the 2 s timer, the drop-down opening)
// shows the ports as they are now, keeps the operator's selection and typed text, and switches
// no port by itself.
TEST_F(PortListSession, TheListFollowsDevicesThatComeAndGo) {
    writeFile(settingsFile(), "[Kavro]\nCommPort=33\n");
    startWith({kSerial0, kUsb0});
    const QString usb0 = QStringLiteral("33= ( /dev/ttyUSB0 FT232R USB UART )");
    ASSERT_EQ(selected("CommPortCombo"), usb0);
    ASSERT_EQ(device->opens(), 1);
    QTimer& timer = session->portScanTimer();
    EXPECT_EQ(timer.interval(), 2000);
    EXPECT_TRUE(timer.isActive());

    // An adapter is plugged in and the built-in port goes; the timer's scan shows it.
    *ports = {kUsb0, kUsb1};
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(form().portEntries(), QStringList({usb0, "34= ( /dev/ttyUSB1 )"}));
    EXPECT_EQ(form().selectedPortEntry(), usb0);

    // Typed text survives a scan.
    QLineEdit* edit = portList()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("COM6"));
    *ports = {kUsb0, kUsb1, kAcm0};
    session->rescanPorts();
    EXPECT_EQ(form().portEntries().size(), 3);
    EXPECT_EQ(form().portText(), QStringLiteral("COM6"));
    EXPECT_EQ(device->opens(), 1) << "a scan switches no port";
    EXPECT_EQ(portLabel(), QStringLiteral("33"));

    // Opening the drop-down scans first.
    *ports = {kUsb0};
    portList()->showPopup();
    EXPECT_EQ(form().portEntries(), QStringList({usb0}));
    portList()->hidePopup();
    EXPECT_EQ(device->opens(), 1);
}

// What is typed into the port list and committed opens that port: a number, COMn or a device
// path. Once it has opened, POWER OFF stores it as it stores a picked entry -- the entry's text
// when the list has one, else the number, and the path for a device without a number. A text
// that opens nothing leaves the stored port as it was.
TEST_F(PortListSession, ATypedPortOpensAndPowerOffStoresIt) {
    const struct {
        const char* typed;
        const char* opened; // nothing: no open
        bool openFails;
        const char* stored;
        const char* label;
    } cases[] = {
        {"3", "/dev/ttyS2", false, "3= ( /dev/ttyS2 )", "3"},
        {"COM33", "/dev/ttyUSB0", false, "33= ( /dev/ttyUSB0 FT232R USB UART )", "33"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false, "33= ( /dev/ttyUSB0 FT232R USB UART )", "33"},
        {"com7", "/dev/ttyS6", false, "7", "7"},
        {"/tmp/kavro-ttyV9", "/tmp/kavro-ttyV9", false, "/tmp/kavro-ttyV9", "/tmp/kavro-ttyV9"},
        {"Port9", nullptr, false, "1", "Not a port number: Port9"},
        {"5", nullptr, true, "1", "Cannot open COM5 No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        writeFile(settingsFile(), "[Kavro]\nCommPort=1\n");
        startWith({kSerial0, kSerial2, kUsb0});
        ASSERT_EQ(device->openedPath(), QStringLiteral("/dev/ttyS0"));
        if (c.openFails)
            device->failOpen(QStringLiteral("No such file or directory"));
        typePort(QString::fromLatin1(c.typed));
        EXPECT_EQ(portLabel(), QLatin1String(c.label));
        if (c.opened) {
            EXPECT_EQ(device->openedPath(), QLatin1String(c.opened));
            EXPECT_EQ(device->opens(), 2);
        }
        click("PowerButton");
        EXPECT_TRUE(reported.isEmpty());
        EXPECT_EQ(storedPort(), QLatin1String(c.stored));
        end();
    }

    // A stored device path opens at the next start, as --port would open it.
    writeFile(settingsFile(), "[Kavro]\nCommPort=/tmp/kavro-ttyV9\n");
    startWith({kSerial0});
    EXPECT_EQ(device->openedPath(), QStringLiteral("/tmp/kavro-ttyV9"));
    EXPECT_EQ(portLabel(), QStringLiteral("/tmp/kavro-ttyV9"));
    click("PowerButton");
    EXPECT_EQ(storedPort(), QStringLiteral("/tmp/kavro-ttyV9"));
}

// A port that another process holds says so, with the device and the holder, and no dialout
// hint; the label elides it and its tooltip holds it whole. A later successful open clears it.
TEST_F(PortListSession, APortInUseIsToldApartFromAPermissionProblem) {
    writeFile(settingsFile(), "[Kavro]\nCommPort=1\n");
    startWith({kSerial0, kSerial2});
    device->failOpen(QStringLiteral("Device or resource busy"), 4321);
    select("CommPortCombo", QStringLiteral("3= ( /dev/ttyS2 )"));
    const QString inUse = QStringLiteral("COM3 (/dev/ttyS2) is in use by process 4321");
    EXPECT_EQ(portLabel(), inUse);
    auto* label = control<ElidedLabel>("Label10");
    EXPECT_EQ(label->toolTip(), label->isElided() ? inUse : QString());
    EXPECT_TRUE(label->isElided()) << "longer than the room beside \"Comm Port:\"";

    device->failOpen(QString());
    select("CommPortCombo", QStringLiteral("1= ( /dev/ttyS0 )"));
    EXPECT_EQ(portLabel(), QStringLiteral("1"));
    EXPECT_EQ(label->toolTip(), QString());
}
