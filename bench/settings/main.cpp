// Settings file benchmark: the time to start up (the port list and the port's device from the
// [Ports] section, then the reads the panel's settings take) against the size of [Ports], and
// the time to save the program's keys into a 50 MB settings file, both in one replacement of the
// file and one write per key. Prints figures only; it never fails on time.

#include "device/naming/PortNames.h"
#include "text/IniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 kLargeFileBytes = 50LL * 1024 * 1024;

const char* const kProgramKeysText =
    "[Kavro]\r\nBaudRate=115200\r\nHandshake=Xon/Xoff\r\nDatabits=8\r\nParity=None\r\n"
    "stopbits=1\r\nendchar=#20\r\nCommPort=7= ( /tmp/ttyV7 )\r\nFormatType=0\r\nCTSAlways=0\r\n"
    "DTRAlways=0\r\nSecondPercent=0\r\nCheckLines=0\r\n";

// A settings file whose [Ports] section has keyCount keys COM1, COM2, ... (only COM1 to COM255
// name ports) and, when minimumBytes is given, as many as it takes to reach that size.
void WriteSettings(const QString& path, qint64 keyCount, qint64 minimumBytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    file.write(kProgramKeysText);
    file.write("[Ports]\r\n");
    QByteArray chunk;
    qint64 written = 0;
    for (qint64 i = 1; i <= keyCount || written < minimumBytes; ++i) {
        const QByteArray line = "COM" + QByteArray::number(i) + "=/dev/serial/by-id/usb-port" +
                                QByteArray::number(i) + "\r\n";
        chunk += line;
        written += line.size();
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

// What start-up does with the settings file: the port list, the panel's settings, and the
// device of the chosen port.
int StartUp(const QString& path) {
    int sink = ConfiguredPorts(path).size();
    const IniFile file(path);
    sink += file.readError().has_value();
    for (const char* key :
         {"BaudRate", "Handshake", "DataBits", "Parity", "StopBits", "EndChar", "CommPort"})
        sink += file.ReadString("Kavro", QLatin1String(key), QString()).size();
    sink += file.ReadInteger("Kavro", "FormatType", 0);
    for (const char* key : {"CTSAlways", "DTRAlways", "SecondPercent"})
        sink += file.ReadBool("Kavro", QLatin1String(key), false);
    sink += DevicePathForPort(7, ConfiguredPorts(path)).size();
    return sink;
}

// The same reads from one reading of the file.
int StartUpReadingOnce(const QString& path) {
    const IniFile file(path);
    const QMap<int, QString> ports = ConfiguredPorts(file);
    int sink = ports.size() + file.readError().has_value();
    for (const char* key :
         {"BaudRate", "Handshake", "DataBits", "Parity", "StopBits", "EndChar", "CommPort"})
        sink += file.ReadString("Kavro", QLatin1String(key), QString()).size();
    sink += file.ReadInteger("Kavro", "FormatType", 0);
    for (const char* key : {"CTSAlways", "DTRAlways", "SecondPercent"})
        sink += file.ReadBool("Kavro", QLatin1String(key), false);
    sink += DevicePathForPort(7, ports).size();
    return sink;
}

QList<std::pair<QString, QString>> ProgramKeys() {
    return {{"BaudRate", "9600"},
            {"Handshake", "CTS/RTS"},
            {"Databits", "7"},
            {"Parity", "Even"},
            {"stopbits", "2"},
            {"endchar", "#3"},
            {"CommPort", "1= ( /dev/ttyS0 )"},
            {"FormatType", "1"},
            {"CTSAlways", "1"},
            {"DTRAlways", "1"},
            {"SecondPercent", "1"},
            {"CheckLines", "1"}};
}

double Seconds(const QElapsedTimer& clock) {
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("kavro.ini");

    std::printf("Start-up with the settings file: the ports twice and the panel's 11 keys, each\n"
                "from a reading of its own (as start-up does now) and all from one reading\n");
    std::printf("%-22s %12s %12s %12s\n", "[Ports]", "file MB", "start-up s", "one read s");
    struct Size {
        const char* name;
        qint64 keys;
        qint64 bytes;
    };
    const Size sizes[] = {{"1,000 keys", 1000, 0},
                          {"10,000 keys", 10000, 0},
                          {"100,000 keys", 100000, 0},
                          {"50 MB file", 0, kLargeFileBytes}};
    int sink = 0;
    for (const Size& size : sizes) {
        WriteSettings(path, size.keys, size.bytes);
        QElapsedTimer clock;
        clock.start();
        sink += StartUp(path);
        const double separate = Seconds(clock);
        clock.restart();
        sink += StartUpReadingOnce(path);
        std::printf("%-22s %12.1f %12.3f %12.3f\n", size.name, QFileInfo(path).size() / 1048576.0,
                    separate, Seconds(clock));
    }

    std::printf("\nSaving the program's %d keys into the 50 MB file\n", int(ProgramKeys().size()));
    {
        IniFile file(path);
        QElapsedTimer clock;
        clock.start();
        int failed = 0;
        const bool ok = file.WriteStrings("Kavro", ProgramKeys(), &failed);
        std::printf("%-34s %8.3f s%s\n", "one replacement (WriteStrings)", Seconds(clock),
                    ok ? "" : "  FAILED");
    }
    {
        IniFile file(path);
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        for (const auto& [key, value] : ProgramKeys())
            ok = file.WriteString("Kavro", key, value) && ok;
        std::printf("%-34s %8.3f s%s\n", "one write per key (WriteString)", Seconds(clock),
                    ok ? "" : "  FAILED");
    }
    return sink < 0;
}
