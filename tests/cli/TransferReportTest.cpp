// The report's JSON, as any reader takes it: texts from file names of any bytes, counters of any
// size, measurements of any duration.

#include "cli/TransferReport.h"
#include "text/FileNameCodec.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <limits>

namespace {

// A file name with a byte that is no UTF-8 comes to the report as a lone surrogate
// (FileNameCodec); the report writes it as U+FFFD, never as "\udcff", which strict readers
// refuse. Whole numbers stay exact up to the largest counter.
TEST(TransferReport, IsJsonThatAnyReaderTakes) {
    TransferReport report(QStringLiteral("kavro-cli"), QStringLiteral("1.0"),
                          QStringLiteral("read"));
    report.setPort(FileNameCodec::decode("/tmp/tty\xff"),
                   FileNameCodec::decode("\xe9\xf0\x9f\x98\x80"));
    report.setMessage(QString(QChar(0xFEFF)) + QStringLiteral("a name that began with a mark"));
    TransferCounters counters;
    counters.bytesReceived = std::numeric_limits<qint64>::max();
    counters.linesReceived = 9007199254740993; // 2^53 + 1: no double holds it
    report.setTransfer(counters, 1500000, 0, 0);
    WireStats stats;
    stats.reactions = 2;
    stats.reactionSumUs = 3;
    report.setSection(QStringLiteral("wire"), TransferReport::wireJson(stats, 20000, 0));

    const QByteArray bytes = report.toBytes();
    EXPECT_FALSE(bytes.contains("\\udc")) << bytes.constData();
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    EXPECT_FALSE(utf8.hasError());
    QJsonParseError error;
    const QJsonObject read = QJsonDocument::fromJson(bytes, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject port = read.value(QStringLiteral("port")).toObject();
    EXPECT_EQ(port.value(QStringLiteral("name")).toString(), QStringLiteral("/tmp/tty\uFFFD"));
    EXPECT_EQ(port.value(QStringLiteral("device")).toString(),
              QString::fromUtf8("\uFFFD\xf0\x9f\x98\x80"));
    // A text that begins with U+FEFF keeps it (Qt's reader drops it unless it is escaped).
    EXPECT_EQ(read.value(QStringLiteral("message")).toString(),
              QString(QChar(0xFEFF)) + QStringLiteral("a name that began with a mark"));
    const QJsonObject received = read.value(QStringLiteral("received")).toObject();
    EXPECT_EQ(received.value(QStringLiteral("bytes")).toInteger(),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(received.value(QStringLiteral("lines")).toInteger(), 9007199254740993);
    EXPECT_EQ(read.value(QStringLiteral("wire"))
                  .toObject()
                  .value(QStringLiteral("meanReactionMs"))
                  .toDouble(),
              0.0015);
    // The report in memory keeps the name as it is (it is what the program opened).
    EXPECT_EQ(report.json().value(QStringLiteral("port")).toObject().value(QStringLiteral("name")),
              FileNameCodec::decode("/tmp/tty\xff"));
}

// The largest mean reaction a counter can hold gives a number, not undefined behaviour.
TEST(TransferReport, MeanReactionOfAnySumIsANumber) {
    WireStats stats;
    stats.reactions = 1;
    stats.reactionSumUs = std::numeric_limits<qint64>::max();
    const QJsonObject wire = TransferReport::wireJson(stats, 20000, 0);
    EXPECT_DOUBLE_EQ(wire.value(QStringLiteral("meanReactionMs")).toDouble(),
                     double(std::numeric_limits<qint64>::max()) / 1000.0);
}

} // namespace
