// Shop file check benchmark: ShopConfig::load, everything kavro-cli shop checks before it opens a
// port, on generated shop files of 1 000 and 10 000 machines. A third of the machines are on
// device files (a file of their own each in a scratch folder: the check looks each up once but
// never opens it), a third listen (tcp-listen:, rfc2217-listen:, on the default address, on
// 127.0.0.2 and on every address), a third connect (tcp:). Every machine reads into one folder,
// and the settings file's [Ports] has 255 entries. Prints the time of each check (the best of
// three) and the target: 10 000 machines checked in under 2 s. Prints figures only; it never
// fails on time.

#include "cli/ShopConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kTargetSeconds = 2.0;
constexpr int kTargetMachines = 10000;

void WriteOrDie(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A shop of count machines in folder, on ports no two of which clash.
QString WriteShop(const QString& folder, int count) {
    const QString devices = folder + QStringLiteral("/devices");
    const QString in = folder + QStringLiteral("/in");
    QDir().mkpath(devices);
    QDir().mkpath(in);
    QByteArray text;
    text.reserve(count * 120);
    for (int i = 0; i < count; ++i) {
        QByteArray port;
        const int tcpPort = 1024 + i / 3;
        switch (i % 9) {
        case 0:
        case 3:
        case 6: {
            const QString device = devices + QStringLiteral("/tty%1").arg(i);
            WriteOrDie(device, QByteArray());
            port = QFile::encodeName(device);
            break;
        }
        case 1:
            port = "tcp-listen:" + QByteArray::number(tcpPort);
            break;
        case 4:
            port = "rfc2217-listen:127.0.0.2:" + QByteArray::number(tcpPort);
            break;
        case 7:
            port = "tcp-listen:0.0.0.0:" + QByteArray::number(tcpPort);
            break;
        default:
            port =
                "tcp:dnc-" + QByteArray::number(i % 7) + ".shop.lan:" + QByteArray::number(tcpPort);
            break;
        }
        text += "[machine-" + QByteArray::number(i) + "]\nPort=" + port +
                "\nAction=read\nFolder=" + QFile::encodeName(in) +
                "\nBaudRate=9600\nHandshake=Xon/Xoff\nFormatType=1\n\n";
    }
    const QString path = folder + QStringLiteral("/shop-%1.ini").arg(count);
    WriteOrDie(path, text);
    return path;
}

QString WriteSettings(const QString& folder) {
    QByteArray text = "[Kavro]\nBaudRate=9600\n[Ports]\n";
    for (int n = 1; n <= 255; ++n)
        text += "COM" + QByteArray::number(n) + "=/dev/serial/by-id/usb-port" +
                QByteArray::number(n) + "\n";
    const QString path = folder + QStringLiteral("/kavro.ini");
    WriteOrDie(path, text);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes = {1000, kTargetMachines};
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--machines"));
    if (at >= 0 && at + 1 < arguments.size()) {
        sizes.clear();
        for (const QString& n : arguments.at(at + 1).split(QLatin1Char(',')))
            sizes.append(n.toInt());
    }

    QTemporaryDir dir;
    const QString settings = WriteSettings(dir.path());
    std::printf("%10s  %12s  %14s\n", "machines", "check (s)", "per machine");
    double targetSeconds = -1;
    for (const int count : sizes) {
        const QString shop = WriteShop(dir.path(), count);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            QString error;
            const std::optional<ShopConfig> config = ShopConfig::load(shop, settings, &error);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            if (!config || config->machines.size() != count) {
                std::fprintf(stderr, "the shop of %d machines was refused: %s\n", count,
                             qPrintable(error));
                return 1;
            }
            best = qMin(best, seconds);
        }
        std::printf("%10d  %12.3f  %11.1f us\n", count, best, best * 1e6 / count);
        if (count == kTargetMachines)
            targetSeconds = best;
    }
    if (targetSeconds >= 0)
        std::printf("target: %d machines checked in under %.0f s: %s (%.3f s)\n", kTargetMachines,
                    kTargetSeconds, targetSeconds < kTargetSeconds ? "PASS" : "FAIL",
                    targetSeconds);
    return 0;
}
