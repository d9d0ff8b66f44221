// kavro-cli run in-process: over a pty pair with the DNC host tool's core on the other end, and
// on a fake device where a failure or the exact line settings are the point.

#include "cli/CliFixture.h"
#include "runner/ReceivedProgram.h"

#include "support/FakeSerialDevice.h"

#include "config/Settings.h"
#include "runner/ExitCode.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"
#include "text/IniFile.h"

#include <QFile>
#include <QJsonArray>
#include <QTimer>

namespace {

// What the host reads from the control after its own send or receive has returned.
QByteArray RestFromControl(DncPort& port) {
    QByteArray rest;
    unsigned char buffer[256];
    ssize_t n = 0;
    while ((n = port.readSome(buffer, sizeof buffer, 200)) > 0)
        rest.append(reinterpret_cast<const char*>(buffer), n);
    return rest;
}

QStringList Strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list.append(entry.toString());
    return list;
}

} // namespace

// ---- READ and PUNCH in each tape code and handshake ----
//
// A pty has no modem lines: with CTS/RTS the control cannot raise RTS there, and the host
// cannot see CTS. These cases therefore show the bytes and the signals each handshake sends
// (DC1 at READ and DC4 in RESET only with Xon/Xoff), not a hold on the line; the host starts
// sending once READ has been pressed.

struct TransferCase {
    const char* name;
    const char* code; // --code
    int tapeCode;
    DncLineEnd lineEnd;    // how the host ends its lines
    const char* handshake; // --handshake
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class CliTransfer : public CliFixture, public ::testing::WithParamInterface<TransferCase> {
protected:
    bool xon() const { return QLatin1String(GetParam().handshake) == QLatin1String("xon"); }
    QStringList settingArguments() const {
        return {QStringLiteral("--code"), QLatin1String(GetParam().code),
                QStringLiteral("--handshake"), QLatin1String(GetParam().handshake)};
    }
};

TEST_P(CliTransfer, ReadWritesTheProgramTheHostSent) {
    const TransferCase& c = GetParam();
    const QStringList program = programLines(60);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = xon();
    options.endChar = endByte(c.tapeCode);
    options.timeoutMs = kLimitMs;
    hostThread.send(hostLines(program, c.tapeCode, c.lineEnd), options, 1, !xon());

    const int exitCode = runCli(
        QStringList{QStringLiteral("read"), QStringLiteral("-o"), file(QStringLiteral("in.nc")),
                    QStringLiteral("--report"), file(QStringLiteral("read.json"))} +
            settingArguments(),
        [&hostThread](CliApplication& cli) {
            QObject::connect(&cli, &CliApplication::commandStarted,
                             [&hostThread] { hostThread.release(); });
        });
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(hostThread.outcomes(), std::vector<DncOutcome>{DncOutcome::Sent});
    EXPECT_EQ(readBytes(file(QStringLiteral("in.nc"))), crlfText(program));
    const QByteArray wire = hostThread.fromControl() + RestFromControl(host);
    ASSERT_FALSE(wire.isEmpty());
    if (xon()) {
        EXPECT_EQ(wire.front(), char(ControlChar::DC1));
        EXPECT_TRUE(wire.endsWith("\x14\x13")) << wire.toHex(' ').constData();
    } else {
        EXPECT_NE(wire.front(), char(ControlChar::DC1)) << wire.toHex(' ').constData();
        EXPECT_TRUE(wire.endsWith("\x13")) << wire.toHex(' ').constData();
        EXPECT_FALSE(wire.contains(char(ControlChar::DC4))) << wire.toHex(' ').constData();
    }

    const QJsonObject report = readJson(file(QStringLiteral("read.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("end character"));
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), 0);
    EXPECT_EQ(
        report.value(QStringLiteral("received")).toObject().value(QStringLiteral("lines")).toInt(),
        program.size());
    const QJsonObject sent = report.value(QStringLiteral("sent")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("dc4")).toInt(), xon() ? 1 : 0);
    EXPECT_EQ(sent.value(QStringLiteral("bytes")).toInt(), wire.size());
    EXPECT_EQ(
        report.value(QStringLiteral("port")).toObject().value(QStringLiteral("device")).toString(),
        slavePath());
}

TEST_P(CliTransfer, PunchSendsTheFileByteForByte) {
    const TransferCase& c = GetParam();
    const QStringList program = programLines(80);
    ASSERT_TRUE(writeBytes(file(QStringLiteral("out.nc")), crlfText(program)));
    HostThread hostThread(host);
    DncReceiveOptions options;
    options.endChars = {ControlChar::DC4};
    options.timeoutMs = kLimitMs;
    options.code = c.tapeCode;
    hostThread.receive(options);

    const int exitCode =
        runCli(QStringList{QStringLiteral("punch"), file(QStringLiteral("out.nc")),
                           QStringLiteral("--report"), file(QStringLiteral("punch.json"))} +
               settingArguments());
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(hostThread.outcomes(), std::vector<DncOutcome>{DncOutcome::EndCharacter});
    QByteArray expected;
    for (const QString& line : program)
        expected += EncodeTapeText(line.toLatin1() + "\r\n", c.tapeCode);
    EXPECT_TRUE(hostThread.received() == expected)
        << hostThread.received().size() << " bytes of " << expected.size();
    const QJsonObject report = readJson(file(QStringLiteral("punch.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(
        report.value(QStringLiteral("sent")).toObject().value(QStringLiteral("lines")).toInt(),
        program.size());
}

INSTANTIATE_TEST_SUITE_P(
    CodesAndHandshakes, CliTransfer,
    ::testing::Values(TransferCase{"AsciiXon", "ascii", TapeAscii, DncLineEnd::CrLf, "xon"},
                      TransferCase{"AsciiRts", "ascii", TapeAscii, DncLineEnd::CrLf, "rts"},
                      TransferCase{"AsciiNone", "ascii", TapeAscii, DncLineEnd::CrLf, "none"},
                      TransferCase{"IsoXon", "iso", TapeIso, DncLineEnd::CrLf, "xon"},
                      TransferCase{"IsoRts", "iso", TapeIso, DncLineEnd::CrLf, "rts"},
                      TransferCase{"IsoNone", "iso", TapeIso, DncLineEnd::CrLf, "none"},
                      TransferCase{"EiaXon", "eia", TapeEia, DncLineEnd::Lf, "xon"},
                      TransferCase{"EiaRts", "eia", TapeEia, DncLineEnd::Lf, "rts"},
                      TransferCase{"EiaNone", "eia", TapeEia, DncLineEnd::Lf, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what READ writes ----

using CliRead = CliFixture;

TEST_F(CliRead, StandardOutputGetsTheBytesAsReceivedWithTheChosenLineEnd) {
    // Trailing blanks, a Latin-1 byte and an empty line stay as they came.
    const QStringList program{QStringLiteral("%"), QStringLiteral("O0001 (K\u00C4FIG)  "),
                              QString(), QStringLiteral("N1 M30 "), QStringLiteral("%")};
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    hostThread.send(hostLines(program, TapeAscii), options);

    EXPECT_EQ(runCli({QStringLiteral("read"), QStringLiteral("--eol"), QStringLiteral("lf"),
                      QStringLiteral("--quiet")}),
              ExitCode::Done)
        << err.constData();
    EXPECT_EQ(out, program.join(QLatin1Char('\n')).toLatin1() + '\n');
    EXPECT_TRUE(err.isEmpty()) << err.constData();
}

// What an existing -o FILE holds after a read that got nothing, or a program cut short: it is
// replaced only by a complete program, or by a cut-short one with --keep-partial; the message says
// what became of it, and the exit code is the run's.
struct KeepCase {
    const char* name;
    bool sendPart;    // the host sends 15 lines and part of one, then stalls
    bool interrupt;   // Ctrl-C once READ is pressed (else a time-out of 1 s)
    bool keepPartial; // --keep-partial
    int exitCode;
    const char* fileHolds; // "old" or "part"
    const char* inErr;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

class CliKeep : public CliFixture, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(CliKeep, ExistingFileIsReplacedOnlyByWhatWasAskedFor) {
    const KeepCase& c = GetParam();
    const QStringList complete = programLines(20).mid(0, 15);
    HostThread hostThread(host);
    if (c.sendPart) {
        std::vector<QByteArray> lines = hostLines(complete, TapeAscii);
        lines.push_back(QByteArrayLiteral("N9999\tX1")); // being sent when the host stalls
        DncSendOptions options;
        options.waitForDc1 = true;
        options.chunkBytes = 4096;
        options.timeoutMs = kLimitMs;
        hostThread.send(lines, options); // no end character: the host stalls
    }
    const QString target = file(QStringLiteral("prog.nc"));
    ASSERT_TRUE(writeBytes(target, "old\r\n"));
    QStringList arguments = {QStringLiteral("read"), QStringLiteral("-o"), target,
                             QStringLiteral("--report"), file(QStringLiteral("prog.json"))};
    if (!c.interrupt)
        arguments << QStringLiteral("--timeout") << QStringLiteral("1");
    if (c.keepPartial)
        arguments << QStringLiteral("--keep-partial");
    const int exitCode = runCli(arguments, [&c](CliApplication& cli) {
        if (c.interrupt)
            QObject::connect(&cli, &CliApplication::commandStarted, &cli,
                             &CliApplication::interrupt, Qt::QueuedConnection);
    });
    hostThread.join();

    EXPECT_EQ(exitCode, c.exitCode) << err.constData();
    const QByteArray expected = QByteArray(c.fileHolds) == "old"
                                    ? QByteArray("old\r\n")
                                    : crlfText(complete) + "N9999    X1";
    EXPECT_EQ(readBytes(target), expected);
    EXPECT_TRUE(err.contains(c.inErr)) << err.constData();
    const QJsonObject report = readJson(file(QStringLiteral("prog.json")));
    EXPECT_EQ(report.value(QStringLiteral("outputWritten")).toBool(),
              QByteArray(c.fileHolds) != "old");
    if (QByteArray(c.fileHolds) == "old") {
        EXPECT_FALSE(err.contains("written to " + target.toLocal8Bit())) << err.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliKeep,
    ::testing::Values(KeepCase{"NothingByTimeout", false, false, false, ExitCode::TimedOut, "old",
                               "no program arrived: "},
                      KeepCase{"NothingByCtrlC", false, true, false, ExitCode::NotAsAsked, "old",
                               "no program arrived: "},
                      KeepCase{"NothingEvenWithKeepPartial", false, false, true, ExitCode::TimedOut,
                               "old", "left as it was"},
                      KeepCase{"CutShort", true, false, false, ExitCode::TimedOut, "old",
                               "the program was cut short after 15 lines: "},
                      KeepCase{"CutShortKept", true, false, true, ExitCode::TimedOut, "part",
                               "kavro-cli: timed out: no byte for 1 s\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRead, PortLostMidTransferEndsWithExitThree) {
    const QStringList program = programLines(40);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.timeoutMs = kLimitMs;
    hostThread.sendAndHangUp(hostLines(program.mid(0, 20), TapeAscii), options);

    const int exitCode =
        runCli({QStringLiteral("read"), QStringLiteral("-o"), file(QStringLiteral("lost.nc")),
                QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--report"),
                file(QStringLiteral("lost.json"))});
    hostThread.join();

    EXPECT_EQ(exitCode, ExitCode::Port);
    EXPECT_TRUE(err.startsWith("kavro-cli: COM7 lost: Input/output error\n")) << err.constData();
    // A program cut short by the loss is not written without --keep-partial.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("lost.nc"))));
    const QJsonObject report = readJson(file(QStringLiteral("lost.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("port lost"));
    // What arrived may be cut short, or gone with the line (the kernel may drop it at the
    // hang-up); either way the file is left as it was, and the message says so.
    const QString message = report.value(QStringLiteral("message")).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("COM7 lost: Input/output error; ")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("lost.nc left as it was (--keep-partial writes "
                                                "what arrived)")) ||
                message.endsWith(QStringLiteral("lost.nc left as it was")))
        << message.toStdString();
}

TEST(ReceivedProgram, MemoryLinesWithTheLineEndAndTheUnfinishedLineWithout) {
    struct Case {
        const char* name;
        QStringList memory;
        qint64 linesReceived;
        QString unfinished;
        LineEnd lineEnd;
        QByteArray expected;
    };
    const Case cases[] = {
        // RESET leaves one empty line in an empty memory: nothing was received.
        {"nothing received", {QString()}, 0, QString(), LineEnd::CrLf, QByteArray()},
        {"only an unfinished line", {QString()}, 0, QStringLiteral("N1"), LineEnd::CrLf, "N1"},
        {"one empty line received", {QString()}, 1, QString(), LineEnd::CrLf, "\r\n"},
        {"lines with LF and a tail",
         {QStringLiteral("A "), QStringLiteral("B")},
         2,
         QStringLiteral("N9"),
         LineEnd::Lf,
         "A \nB\nN9"},
        {"a TAB in the unfinished line as in finished ones",
         {QStringLiteral("N1\tX1")},
         1,
         QStringLiteral("N2\tX2"),
         LineEnd::CrLf,
         "N1    X1\r\nN2    X2"},
        {"Latin-1 bytes",
         {QStringLiteral("(\u00FF\u00C4)")},
         1,
         QString(),
         LineEnd::CrLf,
         "(\xFF\xC4)\r\n"},
    };
    for (const Case& c : cases) {
        ProgramMemory memory;
        memory.setLines(c.memory);
        QByteArray written;
        EXPECT_TRUE(WriteReceivedProgram(memory, c.linesReceived, c.unfinished, c.lineEnd,
                                         [&written](QByteArrayView piece) {
                                             written += piece;
                                             return true;
                                         }));
        EXPECT_EQ(written, c.expected) << c.name;
    }
}

// A program larger than a piece is handed over in pieces, never whole: the pieces put together
// are the program, and none is much larger than kReceivedProgramPieceBytes. A write that fails
// stops it at once.
TEST(ReceivedProgram, IsHandedOverInPiecesAndStopsWhenAWriteFails) {
    ProgramMemory memory;
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines.append(QStringLiteral("N%1 G01 X%2 Y-%3").arg(i).arg(i % 997).arg(i % 991));
    memory.setLines(lines);
    QByteArray whole;
    QList<qsizetype> sizes;
    EXPECT_TRUE(WriteReceivedProgram(memory, lines.size(), QStringLiteral("N20000"), LineEnd::Lf,
                                     [&](QByteArrayView piece) {
                                         whole += piece;
                                         sizes.append(piece.size());
                                         return true;
                                     }));
    EXPECT_EQ(whole, lines.join(QLatin1Char('\n')).toLatin1() + "\nN20000");
    ASSERT_GT(sizes.size(), 3);
    for (const qsizetype size : sizes)
        EXPECT_LE(size, kReceivedProgramPieceBytes + 64);

    int calls = 0;
    EXPECT_FALSE(WriteReceivedProgram(memory, lines.size(), QString(), LineEnd::CrLf,
                                      [&calls](QByteArrayView) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

// ---- soak ----

struct SoakCase {
    const char* name;
    int changedLine; // the reference differs from the host's program here; -1: nowhere
    int exitCode;
};

void PrintTo(const SoakCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSoak : public CliFixture, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(CliSoak, CountsCyclesAndNamesEachMismatch) {
    const SoakCase& c = GetParam();
    const QStringList program = programLines(12);
    QStringList reference = program;
    if (c.changedLine >= 0)
        reference[c.changedLine] = QStringLiteral("N000099 G01 X0 Y0");
    ASSERT_TRUE(writeBytes(file(QStringLiteral("ref.nc")), crlfText(reference)));
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    hostThread.send(hostLines(program, TapeAscii), options, 2);

    const int exitCode =
        runCli({QStringLiteral("soak"), QStringLiteral("--check"), file(QStringLiteral("ref.nc")),
                QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--report"),
                file(QStringLiteral("soak.json"))});
    hostThread.join();

    EXPECT_EQ(exitCode, c.exitCode) << err.constData();
    EXPECT_EQ(hostThread.outcomes(), (std::vector<DncOutcome>{DncOutcome::Sent, DncOutcome::Sent}));
    // Two READs, two program ends, and no third READ after the last cycle.
    const QByteArray wire = hostThread.fromControl() + RestFromControl(host);
    EXPECT_EQ(wire, QByteArray("\x11\x14\x13\x11\x14\x13")) << wire.toHex(' ').constData();

    const QJsonObject report = readJson(file(QStringLiteral("soak.json")));
    const QStringList expectedMismatches =
        c.changedLine < 0
            ? QStringList{}
            : QStringList{QStringLiteral("%1:%2").arg(c.changedLine).arg(program[c.changedLine])};
    EXPECT_EQ(report.value(QStringLiteral("cyclesCompleted")).toInt(), 2);
    EXPECT_EQ(report.value(QStringLiteral("mismatches")).toInt(), 2 * expectedMismatches.size());
    const QJsonArray cycles = report.value(QStringLiteral("cycles")).toArray();
    ASSERT_EQ(cycles.size(), 2);
    for (const QJsonValue& cycle : cycles) {
        EXPECT_EQ(Strings(cycle.toObject().value(QStringLiteral("mismatches"))),
                  expectedMismatches);
        EXPECT_EQ(cycle.toObject().value(QStringLiteral("linesReceived")).toInt(), program.size());
    }
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("cycles done"));
    EXPECT_TRUE(report.value(QStringLiteral("settings"))
                    .toObject()
                    .value(QStringLiteral("checkLines"))
                    .toBool());
}

INSTANTIATE_TEST_SUITE_P(References, CliSoak,
                         ::testing::Values(SoakCase{"Matching", -1, ExitCode::Done},
                                           SoakCase{"OneLineDiffers", 3, ExitCode::NotAsAsked}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliFixture, SoakDurationEndsTheRunWithReset) {
    // The host sends nothing: the cycle is still waiting when the time is up.
    ASSERT_TRUE(writeBytes(file(QStringLiteral("ref.nc")), crlfText(programLines(5))));
    const int exitCode =
        runCli({QStringLiteral("soak"), QStringLiteral("--check"), file(QStringLiteral("ref.nc")),
                QStringLiteral("--duration"), QStringLiteral("1s"), QStringLiteral("--report"),
                file(QStringLiteral("soak.json"))});

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(RestFromControl(host), QByteArray("\x11\x14\x13"));
    const QJsonObject report = readJson(file(QStringLiteral("soak.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("duration reached"));
    EXPECT_EQ(report.value(QStringLiteral("cyclesCompleted")).toInt(), 0);
    const QJsonArray cycles = report.value(QStringLiteral("cycles")).toArray();
    ASSERT_EQ(cycles.size(), 1);
    EXPECT_FALSE(cycles.at(0).toObject().value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(cycles.at(0).toObject().value(QStringLiteral("end")).toString(),
              QStringLiteral("duration reached"));
}

// ---- PUNCH's time limit ----

TEST_F(CliFixture, PunchTimeoutResetsTheWaitForRoom) {
    // The host reads nothing: the pty fills up and the punch waits for room until RESET.
    QStringList program = programLines(20000);
    ASSERT_TRUE(writeBytes(file(QStringLiteral("big.nc")), crlfText(program)));
    const int exitCode = runCli({QStringLiteral("punch"), file(QStringLiteral("big.nc")),
                                 QStringLiteral("--timeout"), QStringLiteral("1"),
                                 QStringLiteral("--report"), file(QStringLiteral("big.json"))});
    EXPECT_EQ(exitCode, ExitCode::TimedOut);
    EXPECT_TRUE(err.contains("kavro-cli: timed out: the punch did not end within 1 s\n"))
        << err.constData();
    const QJsonObject report = readJson(file(QStringLiteral("big.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("timed out"));
    EXPECT_LT(
        report.value(QStringLiteral("sent")).toObject().value(QStringLiteral("lines")).toInt(),
        program.size());
}

// ---- the port cannot be opened ----

TEST_F(CliFixture, PortThatCannotBeOpenedIsNamedAsThePanelNamesIt) {
    writeSettings();
    IniFile ini(SettingsFilePath(userFiles()));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Ports"), QStringLiteral("COM9"),
                                file(QStringLiteral("no-such-device"))));
    EXPECT_EQ(runCli({QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("COM9"),
                      QStringLiteral("--report"), file(QStringLiteral("r.json"))}),
              ExitCode::Port);
    EXPECT_EQ(err, QByteArray("kavro-cli: Cannot open COM9 No such file or directory\n"));
    EXPECT_TRUE(out.isEmpty());
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("port not opened"));
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), ExitCode::Port);
}

TEST_F(CliFixture, PortHeldByAnotherProcessNamesThatProcess) {
    makeDevice = [] {
        auto device = std::make_unique<FakeSerialDevice>();
        device->failOpen(QStringLiteral("Device or resource busy"), 4321);
        return device;
    };
    EXPECT_EQ(runCli({QStringLiteral("read"), QStringLiteral("-o"), file(QStringLiteral("x.nc"))}),
              ExitCode::Port);
    EXPECT_EQ(err, QStringLiteral("kavro-cli: COM7 (%1) is in use by process 4321\n")
                       .arg(slavePath())
                       .toLocal8Bit());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("x.nc")))); // nothing was received
}

// ---- settings: kavro.ini, --ini and the command line ----

struct SettingsCase {
    const char* name;
    QStringList arguments;
    int tapeCode;                                       // the code the host's program comes in
    QString expectedPath;                               // the device opened; "slave": the pty's
    QList<std::pair<const char*, QJsonValue>> expected; // report settings
    QStringList deviceLog;                              // entries the device must have logged
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSettings : public CliFixture, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CliSettings, ComeFromTheSettingsFileUnlessTheCommandLineNamesThem) {
    const SettingsCase& c = GetParam();
    writeSettings({{QStringLiteral("BaudRate"), QStringLiteral("9600")},
                   {QStringLiteral("DataBits"), QStringLiteral("7")},
                   {QStringLiteral("Parity"), QStringLiteral("Even")},
                   {QStringLiteral("StopBits"), QStringLiteral("2")},
                   {QStringLiteral("Handshake"), QStringLiteral("None")},
                   {QStringLiteral("EndChar"), QStringLiteral("#3")},
                   {QStringLiteral("FormatType"), QStringLiteral("1")},
                   {QStringLiteral("SecondPercent"), QStringLiteral("1")}});
    IniFile ini(SettingsFilePath(userFiles()));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Ports"), QStringLiteral("COM9"),
                                QStringLiteral("/dev/fake9")));
    writeSettings({{QStringLiteral("BaudRate"), QStringLiteral("4800")},
                   {QStringLiteral("Handshake"), QStringLiteral("CTS/RTS")}},
                  file(QStringLiteral("other.ini")));

    FakeSerialDevice* device = nullptr;
    makeDevice = [&device] {
        auto made = std::make_unique<FakeSerialDevice>();
        device = made.get();
        return made;
    };
    QStringList arguments = {QStringLiteral("read"), QStringLiteral("--report"),
                             file(QStringLiteral("r.json"))};
    for (const QString& argument : c.arguments)
        arguments.append(argument == QLatin1String("OTHER") ? file(QStringLiteral("other.ini"))
                                                            : argument);
    // The program ends at its second "%" (kavro.ini asks for that) or at DC4.
    // The device goes with the control: what it did is noted once READ has been pressed.
    QString openedPath;
    QStringList deviceLog;
    const int exitCode = runCli(arguments, [&](CliApplication& cli) {
        QObject::connect(&cli, &CliApplication::commandStarted, [&] {
            openedPath = device->openedPath();
            deviceLog = device->log();
            device->feed(EncodeTapeText("%\r\nN1\r\n%\r\n", c.tapeCode) + "\x14");
        });
    });

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(openedPath, c.expectedPath == QLatin1String("slave") ? slavePath() : c.expectedPath);
    const QJsonObject settings =
        readJson(file(QStringLiteral("r.json"))).value(QStringLiteral("settings")).toObject();
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ(settings.value(QLatin1String(key)), value) << key;
    for (const QString& entry : c.deviceLog)
        EXPECT_TRUE(deviceLog.contains(entry)) << qPrintable(entry);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CliSettings,
    ::testing::Values(
        SettingsCase{
            "KavroIni",
            {},
            TapeIso,
            QStringLiteral("slave"),
            {{"baudRate", 9600},
             {"dataBits", 7},
             {"parity", "Even"},
             {"stopBits", 2},
             {"handshake", "None"},
             {"tapeCode", "ISO"},
             {"endCharacter", "#3"},
             {"secondPercent", true}},
            {QStringLiteral("BAUD:9600"), QStringLiteral("STOP:2"), QStringLiteral("PARITY:Even")}},
        SettingsCase{"CommandLine",
                     {QStringLiteral("--baud"), QStringLiteral("115200"),
                      QStringLiteral("--data-bits"), QStringLiteral("8"),
                      QStringLiteral("--parity"), QStringLiteral("NONE"),
                      QStringLiteral("--stop-bits"), QStringLiteral("1"),
                      QStringLiteral("--handshake"), QStringLiteral("xon"),
                      QStringLiteral("--code"), QStringLiteral("ascii"), QStringLiteral("--end"),
                      QStringLiteral("20"), QStringLiteral("--port"), QStringLiteral("com9")},
                     TapeAscii,
                     QStringLiteral("/dev/fake9"),
                     {{"baudRate", 115200},
                      {"dataBits", 8},
                      {"parity", "None"},
                      {"stopBits", 1},
                      {"handshake", "Xon/Xoff"},
                      {"tapeCode", "ASCII"},
                      {"endCharacter", "#20"}},
                     {QStringLiteral("BAUD:115200"), QStringLiteral("STOP:1"),
                      QStringLiteral("PARITY:None")}},
        SettingsCase{"OtherIniFile",
                     {QStringLiteral("--ini"), QStringLiteral("OTHER"), QStringLiteral("--end"),
                      QStringLiteral("20")},
                     TapeAscii,
                     QStringLiteral("slave"),
                     {{"baudRate", 4800}, {"handshake", "CTS/RTS"}, {"secondPercent", false}},
                     {QStringLiteral("BAUD:4800")}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- usage, help and version ----

struct UsageCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* inOut; // expected in standard output
    const char* inErr; // expected in standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUsage : public CliFixture, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitCodeAndTextSayWhatIsWrongOrHowToUseIt) {
    const UsageCase& c = GetParam();
    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments.append(argument.startsWith(QLatin1String("TMP/")) ? file(argument.mid(4))
                                                                    : argument);
    EXPECT_EQ(runCli(arguments), c.exitCode);
    EXPECT_TRUE(out.contains(c.inOut)) << out.constData();
    EXPECT_TRUE(err.contains(c.inErr)) << err.constData();
    if (c.exitCode == ExitCode::Usage)
        EXPECT_TRUE(out.isEmpty());
    else
        EXPECT_TRUE(err.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{"NoCommand",
                  {},
                  2,
                  "",
                  "kavro-cli: no command; commands: read, punch, soak, shop, check, dnc\n"
                  "Try 'kavro-cli --help'.\n"},
        UsageCase{"BadBaud",
                  {QStringLiteral("read"), QStringLiteral("--baud"), QStringLiteral("1234")},
                  2,
                  "",
                  "kavro-cli: --baud: '1234' is not allowed; allowed: 1200, 2400, 4800, 9600, "
                  "14400, 19200, 38400, 115200\nTry 'kavro-cli read --help'.\n"},
        UsageCase{"PortNamesNoPort",
                  {QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("COM0")},
                  2,
                  "",
                  "--port: 'COM0' is not allowed"},
        UsageCase{"MissingIniFile",
                  {QStringLiteral("read"), QStringLiteral("--ini"), QStringLiteral("TMP/none.ini")},
                  2,
                  "",
                  "--ini: "},
        UsageCase{"MissingProgramFile",
                  {QStringLiteral("punch"), QStringLiteral("TMP/none.nc")},
                  2,
                  "",
                  "none.nc: no such file"},
        UsageCase{"OutputFolderMissing",
                  {QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("TMP/no/x.nc")},
                  2,
                  "",
                  "-o: no folder"},
        UsageCase{"OutputIsAFolder",
                  {QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("TMP/")},
                  2,
                  "",
                  " is a folder\n"},
        UsageCase{"OutputNameTooLong",
                  {QStringLiteral("read"), QStringLiteral("-o"),
                   QStringLiteral("TMP/") + QString(250, QLatin1Char('n'))},
                  2,
                  "",
                  "File name too long"},
        UsageCase{
            "ReportFolderMissing",
            {QStringLiteral("read"), QStringLiteral("--report"), QStringLiteral("TMP/no/r.json")},
            2,
            "",
            "--report: no folder"},
        UsageCase{"ReportIsAFolder",
                  {QStringLiteral("read"), QStringLiteral("--report"), QStringLiteral("TMP/")},
                  2,
                  "",
                  " is a folder\n"},
        UsageCase{"FailOnUnknown",
                  {QStringLiteral("read"), QStringLiteral("--fail-on"), QStringLiteral("noise")},
                  2,
                  "",
                  "--fail-on: 'noise' is not allowed; allowed: overrun, parity"},
        UsageCase{
            "GeneralHelp", {QStringLiteral("--help")}, 0, "Usage: kavro-cli COMMAND [options]", ""},
        UsageCase{"CommandHelp",
                  {QStringLiteral("soak"), QStringLiteral("-h")},
                  0,
                  "Exit codes:\n  0  done\n  1  check mismatches, or a program that did not end "
                  "as asked (e.g. Ctrl-C)\n  2  bad usage\n  3  the port could not be opened, or "
                  "was lost; a network host left before the\n     transfer's end, or written bytes "
                  "never reached it\n  4  timed out\n",
                  ""},
        UsageCase{"PunchHelpNeedsNoFile",
                  {QStringLiteral("punch"), QStringLiteral("--help")},
                  0,
                  "Usage: kavro-cli punch FILE",
                  ""},
        UsageCase{"Version", {QStringLiteral("--version")}, 0, "kavro-cli 1.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the progress line and the summary ----

struct ProgressCase {
    const char* name;
    bool terminal;
    bool quiet;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class CliProgress : public CliFixture, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(CliProgress, ShowsOnATerminalOnlyAndTheSummaryUnlessQuiet) {
    const ProgressCase& c = GetParam();
    errIsTerminal = c.terminal;
    FakeSerialDevice* device = nullptr;
    makeDevice = [&device] {
        auto made = std::make_unique<FakeSerialDevice>();
        device = made.get();
        return made;
    };
    QStringList arguments = {QStringLiteral("read"), QStringLiteral("-o"),
                             file(QStringLiteral("p.nc"))};
    if (c.quiet)
        arguments.append(QStringLiteral("--quiet"));
    EXPECT_EQ(runCli(arguments,
                     [&device](CliApplication& cli) {
                         QObject::connect(&cli, &CliApplication::commandStarted,
                                          [&device] { device->feed("%\r\nN1\r\n%\r\n\x14"); });
                     }),
              ExitCode::Done);

    const QByteArray summary = "read COM7: 3 lines, 11 bytes received in ";
    if (c.quiet) {
        EXPECT_TRUE(err.isEmpty()) << err.constData();
    } else if (c.terminal) {
        // The line is drawn in place and erased before the summary.
        EXPECT_TRUE(err.startsWith("\rread COM7: ")) << err.constData();
        const qsizetype erased = err.lastIndexOf("\r\x1b[K");
        ASSERT_GE(erased, 0);
        EXPECT_TRUE(err.mid(erased + 4).startsWith(summary)) << err.constData();
        EXPECT_TRUE(err.endsWith("; end character; written to " +
                                 file(QStringLiteral("p.nc")).toLocal8Bit() + "\n"));
    } else {
        EXPECT_TRUE(err.startsWith(summary)) << err.constData();
        EXPECT_EQ(err.count('\n'), 1);
        EXPECT_FALSE(err.contains('\r'));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CliProgress,
                         ::testing::Values(ProgressCase{"Terminal", true, false},
                                           ProgressCase{"NotATerminal", false, false},
                                           ProgressCase{"Quiet", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that arrives in one block (as a fast pty delivers it) still has a duration and a
// rate, and the report's top level, its wire section and the summary give the same ones: the
// transfer's own, from READ to its data, never 0 and never "(- B/s)".
TEST_F(CliFixture, OneDurationForReportWireAndSummary) {
    FakeSerialDevice* device = nullptr;
    makeDevice = [&device] {
        auto made = std::make_unique<FakeSerialDevice>();
        device = made.get();
        return made;
    };
    const QByteArray program = "%\r\nN1 G01 X1\r\nN2 G01 X2\r\n%\r\n";
    EXPECT_EQ(runCli({QStringLiteral("read"), QStringLiteral("-o"), file(QStringLiteral("p.nc")),
                      QStringLiteral("--report"), file(QStringLiteral("p.json"))},
                     [&device, &program](CliApplication& cli) {
                         QObject::connect(&cli, &CliApplication::commandStarted, [&] {
                             QTimer::singleShot(30, [&] { device->feed(program + "\x14"); });
                         });
                     }),
              ExitCode::Done)
        << err.constData();

    const QJsonObject report = readJson(file(QStringLiteral("p.json")));
    const QJsonObject wire = report.value(QStringLiteral("wire")).toObject();
    const double seconds = report.value(QStringLiteral("durationSeconds")).toDouble();
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 30.0);
    EXPECT_DOUBLE_EQ(wire.value(QStringLiteral("durationSeconds")).toDouble(), seconds);
    const double rate = report.value(QStringLiteral("bytesPerSecond")).toDouble();
    EXPECT_GT(rate, 0.0);
    EXPECT_DOUBLE_EQ(wire.value(QStringLiteral("bytesPerSecond")).toDouble(), rate);
    const double moved = report.value(QStringLiteral("received"))
                             .toObject()
                             .value(QStringLiteral("bytes"))
                             .toDouble();
    EXPECT_GE(moved, double(program.size()));
    EXPECT_NEAR(rate * seconds, moved, 1e-6 * moved);
    EXPECT_FALSE(err.contains("(- B/s)")) << err.constData();
    EXPECT_TRUE(err.contains(QStringLiteral(" received in %1 s (")
                                 .arg(seconds, 0, 'f', seconds < 0.01 ? 6 : 3)
                                 .toLatin1()))
        << err.constData() << " vs " << seconds;
}
