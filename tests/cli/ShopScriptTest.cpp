// A shop machine's script: its steps checked before any port opens (a table of good and bad
// steps), a script of read, wait and punch against a host, the DNC mode's starvation when the
// host pauses, wait times that --seed repeats, and a port that goes away and comes back
// (unplug, power-off) as the host and a fake device see it.

#include "cli/CliFixture.h"

#include "cli/ShopConfig.h"
#include "cli/ShopMachine.h"
#include "device/serial/SerialDevice.h"
#include "runner/ExitCode.h"
#include "support/EventLoop.h"
#include "support/FakeSerialDevice.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Kind = ShopStep::Kind;

class ShopScriptTest : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")));
        program = file(QStringLiteral("part.nc"));
        ASSERT_TRUE(writeBytes(program, crlfText(programLines(5, QStringLiteral("PUNCH")))));
        makeDevice = [this] {
            ++devicesMade;
            return SerialDevice::createSystemDevice();
        };
    }

    // A machine on the fixture's pty with these keys after Port=.
    QString shopWith(const QString& keys) {
        const QString path = file(QStringLiteral("shop.ini"));
        EXPECT_TRUE(writeBytes(path, QStringLiteral("[mill]\nPort=%1\nBaudRate=115200\n%2\n")
                                         .arg(slavePath(), keys)
                                         .toUtf8()));
        return path;
    }

    int runShop(const QStringList& arguments) {
        return runCli(QStringList{QStringLiteral("shop")} + arguments);
    }

    // What the host reads until it has seen `last` (after `first`, when given), or the limit.
    static bool readUntil(DncPort& port, unsigned char first, unsigned char last, int limitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        bool firstSeen = first == 0;
        while (std::chrono::steady_clock::now() < until) {
            unsigned char byte = 0;
            const ssize_t n = port.readSome(&byte, 1, 50);
            if (n < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (n != 1)
                continue;
            if (byte == first)
                firstSeen = true;
            else if (byte == last && firstSeen)
                return true;
        }
        return false;
    }

    QString program;
    int devicesMade = 0;
};

// Every step a script may hold, and the mistakes the check refuses with the file, the section
// and the step named.
TEST_F(ShopScriptTest, ScriptStepsAreCheckedBeforeAnyPortOpens) {
    const QString in = file(QStringLiteral("in"));
    struct Good {
        QString keys;
        QList<Kind> kinds;
    };
    const QList<Good> goods = {
        {QStringLiteral("Script=read; wait 0.2; punch %1\nFolder=%2").arg(program, in),
         {Kind::Read, Kind::Wait, Kind::Punch}},
        {QStringLiteral("Script=dnc 50;DNC 12.5 65536 ; reset;delete; repeat 3"),
         {Kind::Dnc, Kind::Dnc, Kind::Reset, Kind::Delete, Kind::Repeat}},
        {QStringLiteral("Script=wait 1..2.5; unplug 3; power-off 0.5; repeat"),
         {Kind::Wait, Kind::Unplug, Kind::PowerOff, Kind::Repeat}},
        {QStringLiteral("Script=punch %1; soak\nReference=%1").arg(program),
         {Kind::Punch, Kind::Soak}},
        {QStringLiteral("Action=read\nFolder=%1").arg(in), {Kind::Read, Kind::Repeat}},
        {QStringLiteral("Action=punch\nFile=%1").arg(program), {Kind::Punch}},
    };
    for (const Good& good : goods) {
        SCOPED_TRACE(good.keys.toStdString());
        QString error;
        const std::optional<ShopConfig> config =
            ShopConfig::load(shopWith(good.keys), file(QStringLiteral("kavro.ini")), &error);
        ASSERT_TRUE(config) << error.toStdString();
        QList<Kind> kinds;
        for (const ShopStep& step : config->machines.first().steps)
            kinds.append(step.kind);
        EXPECT_EQ(kinds, good.kinds);
    }
    QString error;
    const std::optional<ShopConfig> dnc = ShopConfig::load(
        shopWith(QStringLiteral("Script=dnc 50; dnc 7 512; wait 1..2")), file("kavro.ini"), &error);
    ASSERT_TRUE(dnc) << error.toStdString();
    EXPECT_EQ(dnc->machines.first().steps.at(0).dnc.bufferBytes, DncSettings::kDefaultBufferBytes);
    EXPECT_EQ(dnc->machines.first().steps.at(1).dnc.bufferBytes, 512);
    EXPECT_EQ(dnc->machines.first().steps.at(1).dnc.blocksPerSecond, 7.0);
    EXPECT_EQ(dnc->machines.first().steps.at(2).minMs, 1000);
    EXPECT_EQ(dnc->machines.first().steps.at(2).maxMs, 2000);
    EXPECT_EQ(dnc->machines.first().steps.at(0).text, QStringLiteral("dnc 50"));

    struct Bad {
        QString keys;
        QString message; // what follows "<file> [mill] "
    };
    const QString none = file(QStringLiteral("none.nc"));
    const QList<Bad> bads = {
        {QStringLiteral("Script=drill"), QStringLiteral("Script: 'drill': no such step")},
        {QStringLiteral("Script=read;;reset\nFolder=%1").arg(in),
         QStringLiteral("Script: step 2 is empty")},
        {QStringLiteral("Script=dnc fast"), QStringLiteral("Script: 'dnc fast': dnc takes RATE")},
        {QStringLiteral("Script=dnc 0"), QStringLiteral("Script: 'dnc 0': dnc takes RATE")},
        {QStringLiteral("Script=dnc 50 10"), QStringLiteral("Script: 'dnc 50 10': BUFFER is")},
        {QStringLiteral("Script=dnc 50 1 2"), QStringLiteral("Script: 'dnc 50 1 2': dnc takes")},
        {QStringLiteral("Script=wait"), QStringLiteral("Script: 'wait': wait takes one time")},
        {QStringLiteral("Script=wait -1"), QStringLiteral("Script: 'wait -1': wait takes")},
        {QStringLiteral("Script=wait 3..1"), QStringLiteral("Script: 'wait 3..1': wait A..B")},
        {QStringLiteral("Script=unplug soon"), QStringLiteral("Script: 'unplug soon': unplug")},
        {QStringLiteral("Script=power-off 1e3"), QStringLiteral("Script: 'power-off 1e3'")},
        {QStringLiteral("Script=reset now"), QStringLiteral("Script: 'reset now': reset takes")},
        {QStringLiteral("Script=punch"), QStringLiteral("Script: 'punch': punch takes")},
        {QStringLiteral("Script=punch %1").arg(none),
         QStringLiteral("Script: 'punch %1': %1: no such file").arg(none)},
        {QStringLiteral("Script=repeat 0"), QStringLiteral("Script: 'repeat 0': repeat takes")},
        {QStringLiteral("Script=reset; repeat"),
         QStringLiteral("Script: 'repeat': no step before it takes time")},
        {QStringLiteral("Script=wait 1; repeat; reset"),
         QStringLiteral("Script: 'reset': no step can follow 'repeat'")},
        {QStringLiteral("Script=soak; reset\nReference=%1").arg(program),
         QStringLiteral("Script: 'reset': no step can follow 'soak'")},
        {QStringLiteral("Script=read"), QStringLiteral("Folder: missing")},
        {QStringLiteral("Script=reset\nFolder=%1").arg(in),
         QStringLiteral("Folder: not used: the script has no read step")},
        {QStringLiteral("Script=soak"), QStringLiteral("Reference: missing")},
        {QStringLiteral("Script=punch %1\nFile=%1").arg(program),
         QStringLiteral("File: not a key of Script=")},
        {QStringLiteral("Script=reset\nAction=read"),
         QStringLiteral("Script: a machine takes Action= or Script=, not both")},
        {QStringLiteral("Script="), QStringLiteral("Script: empty")},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.keys.toStdString());
        const QString path = shopWith(bad.keys);
        QString why;
        EXPECT_FALSE(ShopConfig::load(path, file(QStringLiteral("kavro.ini")), &why));
        EXPECT_TRUE(why.startsWith(path + QStringLiteral(" [mill] ") + bad.message))
            << why.toStdString();
    }

    // The command line refuses it with exit 2 before any port is made.
    const QString path = shopWith(QStringLiteral("Script=read; dnc 50 10\nFolder=%1").arg(in));
    EXPECT_EQ(runShop({path}), ExitCode::Usage);
    EXPECT_EQ(devicesMade, 0);
    EXPECT_TRUE(
        err.contains((path + QStringLiteral(" [mill] Script: 'dnc 50 10': BUFFER is")).toUtf8()))
        << err.constData();
}

// read; wait 0.2; punch FILE: the host's program lands in the folder, then the punch reaches
// the host, and the machine has finished.
TEST_F(ShopScriptTest, ReadWaitPunchRunsInOrderAgainstTheHost) {
    const QStringList sent = programLines(40, QStringLiteral("READ"));
    const QStringList punched = programLines(5, QStringLiteral("PUNCH"));
    QByteArray received;
    DncOutcome sendOutcome = DncOutcome::TimedOut;
    DncOutcome receiveOutcome = DncOutcome::TimedOut;
    bool resetSeen = false;
    std::thread hostThread([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = endByte(TapeAscii);
        options.timeoutMs = kLimitMs;
        sendOutcome = DncHost(host).send(hostLines(sent, TapeAscii), options);
        // The RESET that ends the program: DC4 DC3; the punch comes after the wait.
        resetSeen = readUntil(host, ControlChar::DC4, ControlChar::DC3, kLimitMs);
        DncReceiveOptions receive;
        receive.timeoutMs = kLimitMs;
        receiveOutcome = DncHost(host).receive(received, receive);
    });
    const QString path = shopWith(
        QStringLiteral("Script=read; wait 0.2; punch %1\nFolder=%2").arg(program, file("in")));
    const QString report = file(QStringLiteral("shop.json"));
    const int exitCode = runShop({path, QStringLiteral("--report"), report,
                                  QStringLiteral("--duration"), QStringLiteral("60")});
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData() << out.constData();
    EXPECT_EQ(sendOutcome, DncOutcome::Sent);
    EXPECT_TRUE(resetSeen);
    EXPECT_EQ(receiveOutcome, DncOutcome::EndCharacter);
    EXPECT_EQ(readBytes(QDir(file("in")).filePath(QStringLiteral("mill-1.nc"))), crlfText(sent));
    EXPECT_TRUE(received.contains(crlfText(punched))) << received.constData();
    const QJsonObject machine =
        readJson(report).value(QStringLiteral("machines")).toArray().first().toObject();
    EXPECT_EQ(machine.value(QStringLiteral("end")).toString(), QStringLiteral("script done"));
    EXPECT_EQ(readJson(report).value(QStringLiteral("end")).toString(),
              QStringLiteral("every machine finished"));
    EXPECT_LT(out.indexOf("program 1 received"), out.indexOf("punch finished")) << out.constData();
}

// A FANUC machine whose host sends a lower-case letter: the TH alarm fails the machine, names the
// line in the log, and stands in the machine's report as it does in kavro-cli read's.
TEST_F(ShopScriptTest, AlarmOfTheControlFailsTheMachineAndStandsInItsReport) {
    std::thread hostThread([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.timeoutMs = kLimitMs;
        options.holdLimitMs = 300;
        DncHost(host).send({EncodeTapeText("%\nO0001\nG1X1\nm30\n%", TapeIso)}, options);
    });
    const QString path = shopWith(
        QStringLiteral("Script=read\nFolder=%1\nControl=fanuc\nFormatType=1").arg(file("in")));
    const QString report = file(QStringLiteral("shop.json"));
    const int exitCode = runShop({path, QStringLiteral("--report"), report,
                                  QStringLiteral("--duration"), QStringLiteral("30")});
    hostThread.join();
    EXPECT_EQ(exitCode, ExitCode::NotAsAsked) << err.constData() << out.constData();
    EXPECT_TRUE(out.contains("ALARM 001 TH PARITY ALARM (line 3)")) << out.constData();
    const QJsonObject machine =
        readJson(report).value(QStringLiteral("machines")).toArray().first().toObject();
    const QJsonObject alarm = machine.value(QStringLiteral("alarm")).toObject();
    EXPECT_EQ(alarm.value(QStringLiteral("number")).toString(), QStringLiteral("001"));
    EXPECT_EQ(alarm.value(QStringLiteral("line")).toInt(), 3);
}

// kavro-cli dnc 50 128: a host that stops for 2 s in the middle of the program starves the
// execution for about that long (less the few blocks left in the buffer); every block is
// executed, and the summary and the report say so.
TEST_F(ShopScriptTest, DncReportsTheStarvationOfAHostThatPauses) {
    const QStringList lines = programLines(60, QStringLiteral("DNC"));
    const std::vector<QByteArray> all = hostLines(lines, TapeAscii);
    const std::vector<QByteArray> first(all.begin(), all.begin() + 30);
    const std::vector<QByteArray> rest(all.begin() + 30, all.end());
    DncOutcome firstOutcome = DncOutcome::TimedOut;
    DncOutcome restOutcome = DncOutcome::TimedOut;
    std::thread hostThread([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        // 100 lines a second, twice the execution: the buffer fills, and the host sees the DC3
        // before it has written much more (a pty passes everything at once otherwise).
        options.lineDelayMs = 10;
        options.timeoutMs = kLimitMs;
        firstOutcome = DncHost(host).send(first, options);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        options.waitForDc1 = false;
        options.endChar = endByte(TapeAscii);
        restOutcome = DncHost(host).send(rest, options);
    });
    const QString report = file(QStringLiteral("dnc.json"));
    const int exitCode = runCli({QStringLiteral("dnc"), QStringLiteral("50"), QStringLiteral("128"),
                                 QStringLiteral("--report"), report, QStringLiteral("--timeout"),
                                 QStringLiteral("30")});
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(firstOutcome, DncOutcome::Sent);
    EXPECT_EQ(restOutcome, DncOutcome::Sent);
    const QJsonObject dnc = readJson(report).value(QStringLiteral("dnc")).toObject();
    EXPECT_EQ(dnc.value(QStringLiteral("blocksExecuted")).toInt(), lines.size());
    const double starved = dnc.value(QStringLiteral("starvedSeconds")).toDouble();
    const double longest = dnc.value(QStringLiteral("longestStarvedSeconds")).toDouble();
    EXPECT_GE(starved, 1.5);
    EXPECT_LE(starved, 3.0);
    EXPECT_GE(longest, 1.5);
    EXPECT_LE(longest, starved);
    EXPECT_GE(dnc.value(QStringLiteral("starvations")).toInt(), 1);
    EXPECT_GE(dnc.value(QStringLiteral("holds")).toInt(), 1) << "a 128-byte buffer holds the host";
    EXPECT_LE(dnc.value(QStringLiteral("peakBufferBytes")).toInt(), 128 + 2 * 40)
        << "the host stops soon after DC3";
    EXPECT_EQ(dnc.value(QStringLiteral("bufferBytes")).toInt(), 128);
    EXPECT_TRUE(err.contains("dnc ")) << err.constData();
    EXPECT_TRUE(err.contains("64 blocks executed")) << err.constData();
}

// wait A..B draws its times from --seed: the same seed gives the same times, another seed others.
TEST_F(ShopScriptTest, SeedRepeatsTheWaitTimes) {
    const QString path =
        shopWith(QStringLiteral("Script=wait 0.01..0.3; wait 0.01..0.3; wait 0.01..0.3"));
    const auto waits = [&](const QString& seed) {
        out.clear();
        EXPECT_EQ(runShop({path, QStringLiteral("--seed"), seed}), ExitCode::Done)
            << err.constData();
        QStringList times;
        const QRegularExpression waiting(QStringLiteral("waiting ([0-9.]+) s"));
        for (auto it = waiting.globalMatch(QString::fromUtf8(out)); it.hasNext();)
            times.append(it.next().captured(1));
        return times;
    };
    const QStringList first = waits(QStringLiteral("7"));
    EXPECT_EQ(first.size(), 3) << out.constData();
    EXPECT_EQ(waits(QStringLiteral("7")), first);
    EXPECT_NE(waits(QStringLiteral("8")), first);
}

// wait 0.5; unplug 0.5; read: the control's side of the pty is closed, then open again and READ's
// DC1 reaches the host; the program it then sends is written.
TEST_F(ShopScriptTest, UnplugClosesThePtyAndTheScriptGoesOnWhenItIsBack) {
    const QStringList sent = programLines(10, QStringLiteral("BACK"));
    // kavro-cli runs in this process: the descriptors open on the pty's slave are its port and
    // the host's own (which keeps the master from hanging up).
    const QString slave = QFileInfo(slavePath()).canonicalFilePath();
    const auto openOnSlave = [slave] {
        int n = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
            n += QFile::symLinkTarget(fds.filePath(fd)) == slave ? 1 : 0;
        return n;
    };
    std::atomic<bool> hungUp{false};
    std::atomic<bool> back{false};
    DncOutcome outcome = DncOutcome::TimedOut;
    std::thread hostThread([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool opened = false;
        while (!back.load() && std::chrono::steady_clock::now() < until) {
            const int n = openOnSlave();
            opened = opened || n >= 2;
            if (opened && n == 1)
                hungUp.store(true);
            if (hungUp.load() && n >= 2)
                back.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = endByte(TapeAscii);
        options.timeoutMs = kLimitMs;
        outcome = DncHost(host).send(hostLines(sent, TapeAscii), options);
    });
    const QString path =
        shopWith(QStringLiteral("Script=wait 0.5; unplug 0.5; read\nFolder=%1").arg(file("in")));
    const int exitCode = runShop({path, QStringLiteral("--duration"), QStringLiteral("60")});
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_TRUE(hungUp.load());
    EXPECT_TRUE(back.load());
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(readBytes(QDir(file("in")).filePath(QStringLiteral("mill-1.nc"))), crlfText(sent));
    EXPECT_TRUE(out.contains("mill: unplugged for 0.5 s")) << out.constData();
    EXPECT_TRUE(out.contains("mill: plugged in")) << out.constData();
}

// powerOff() in the middle of a READ, on a device that shows its lines: RTS and DTR drop before
// the port closes, the READ ends "port closed" (no failure), and the port opens again after
// the time with the script at its next step; unplug() closes without touching the lines.
TEST_F(ShopScriptTest, PowerOffDropsTheLinesClosesAndComesBackAtTheNextStep) {
    const QString path =
        shopWith(QStringLiteral("Script=read; wait 30\nFolder=%1\nHandshake=Xon/Xoff\n"
                                "CTSAlways=1\nDTRAlways=1")
                     .arg(file("in")));
    QString error;
    std::optional<ShopConfig> config = ShopConfig::load(path, file("kavro.ini"), &error);
    ASSERT_TRUE(config) << error.toStdString();
    auto owned = std::make_unique<FakeSerialDevice>();
    FakeSerialDevice* device = owned.get();
    ShopMachine machine(config->machines.first(), std::move(owned), [](int) { return QString(); });
    ASSERT_TRUE(machine.openPort());
    machine.start();
    EXPECT_EQ(machine.currentStep(), QStringLiteral("read"));
    ASSERT_TRUE(device->rts);
    ASSERT_TRUE(device->dtr);
    device->clearRecord();

    machine.powerOff(300);
    EXPECT_EQ(machine.currentStep(), QStringLiteral("power-off 0.3"));
    EXPECT_EQ(machine.stateText(), QStringLiteral("powered off"));
    const QStringList log = device->log();
    const qsizetype rtsOff = log.indexOf(QStringLiteral("RTS:0"));
    const qsizetype dtrOff = log.indexOf(QStringLiteral("DTR:0"));
    const qsizetype closed = log.indexOf(QStringLiteral("CLOSE"));
    EXPECT_GE(rtsOff, 0) << log.join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(dtrOff, 0) << log.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(rtsOff, closed);
    EXPECT_LT(dtrOff, closed);
    EXPECT_FALSE(device->isOpen());

    ASSERT_TRUE(RunEventsUntil([&] { return machine.currentStep() == QLatin1String("wait 30"); },
                               kLimitMs));
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(device->opens(), 2);
    EXPECT_FALSE(machine.failed());

    device->clearRecord();
    machine.unplug(200);
    EXPECT_EQ(machine.currentStep(), QStringLiteral("unplug 0.2"));
    EXPECT_FALSE(device->log().contains(QStringLiteral("DTR:0")));
    EXPECT_FALSE(device->log().contains(QStringLiteral("RTS:0")));
    EXPECT_TRUE(device->log().contains(QStringLiteral("CLOSE")));
    ASSERT_TRUE(RunEventsUntil([&] { return machine.isFinished(); }, kLimitMs));
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(machine.currentStep(), QString());
    EXPECT_FALSE(machine.failed());
}

// --shard I/N runs machines I, I+N, ... of the file, counted from 1; each shard still checks the
// whole file.
TEST_F(ShopScriptTest, ShardRunsEveryNthMachineFromI) {
    std::vector<std::unique_ptr<DncPort>> ports;
    QString config;
    for (int i = 1; i <= 5; ++i) {
        ports.push_back(std::make_unique<DncPort>());
        std::string error;
        ASSERT_TRUE(ports.back()->openPty(error)) << error;
        config += QStringLiteral("[m%1]\nPort=%2\nScript=wait 0.01\n\n")
                      .arg(i)
                      .arg(QString::fromStdString(ports.back()->slavePath()));
    }
    const QString path = file(QStringLiteral("shop.ini"));
    ASSERT_TRUE(writeBytes(path, config.toUtf8()));
    const auto machinesOf = [&](const QString& shard) {
        const QString report = file(QStringLiteral("shard.json"));
        EXPECT_EQ(
            runShop({path, QStringLiteral("--shard"), shard, QStringLiteral("--report"), report}),
            ExitCode::Done)
            << err.constData();
        QStringList names;
        for (const QJsonValue& m : readJson(report).value(QStringLiteral("machines")).toArray())
            names.append(m.toObject().value(QStringLiteral("machine")).toString());
        return names;
    };
    EXPECT_EQ(machinesOf(QStringLiteral("1/2")),
              (QStringList{QStringLiteral("m1"), QStringLiteral("m3"), QStringLiteral("m5")}));
    EXPECT_EQ(machinesOf(QStringLiteral("2/2")),
              (QStringList{QStringLiteral("m2"), QStringLiteral("m4")}));
    EXPECT_EQ(machinesOf(QStringLiteral("5/5")), QStringList{QStringLiteral("m5")});

    ASSERT_TRUE(writeBytes(
        path, (config + QStringLiteral("[m6]\nPort=tcp-listen:0\nScript=drill\n")).toUtf8()));
    EXPECT_EQ(runShop({path, QStringLiteral("--shard"), QStringLiteral("1/2")}), ExitCode::Usage)
        << "a mistake in another shard's machine is refused all the same";
    EXPECT_TRUE(err.contains("[m6] Script: 'drill': no such step")) << err.constData();
}

} // namespace
