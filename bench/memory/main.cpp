// Program memory benchmark: heap bytes per line held by ProgramMemory for received 36-byte lines
// (34 characters) and for empty lines, measured with mallinfo2 over 1,000,000 lines (next to
// what the memory itself reports and what a QString per line would cost), then the time and the
// peak memory of saving a 1,000,000-line program through the streaming saver. Prints figures
// only; it never fails on time.

#include "common/ProcStatus.h"

#include "tape/ProgramFile.h"
#include "tape/ProgramMemory.h"
#include "text/AtomicFileWrite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kLineCount = 1000000;

qint64 HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

// Lets VmHWM start again from the present VmRSS.
void ResetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A received line: 34 characters (36 bytes on the wire with CR LF), each one different.
QString ReceivedLine(int i) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "N%07d G01 X%03d.%03d Y-%02d.%03d F12", i,
                                     i % 1000, i % 997, (i / 7) % 100, i % 991);
    return QString::fromLatin1(text, length);
}

void MeasureLines(const char* what, bool empty) {
    const qint64 before = HeapInUse();
    ProgramMemory memory;
    for (int i = 0; i < kLineCount; ++i)
        memory.appendLine(empty ? QString() : ReceivedLine(i));
    const double measured = double(HeapInUse() - before) / kLineCount;
    const double reported = double(memory.memoryBytes()) / kLineCount;
    const int characters = empty ? 0 : int(ReceivedLine(0).size());
    std::printf("%-34s %10.1f %10.1f %10d\n", what, measured, reported, 2 * characters + 48);
}

void MeasureStringList(const char* what, bool empty) {
    const qint64 before = HeapInUse();
    QStringList lines;
    for (int i = 0; i < kLineCount; ++i) {
        QString line = empty ? QString(QLatin1String("")) : ReceivedLine(i);
        line.squeeze();
        lines.append(line);
    }
    std::printf("%-34s %10.1f %10s %10s\n", what, double(HeapInUse() - before) / kLineCount, "-",
                "-");
}

void MeasureSave(const QString& path) {
    ProgramMemory memory;
    for (int i = 0; i < kLineCount; ++i)
        memory.appendLine(ReceivedLine(i));

    const qint64 rssKb = StatusKb("VmRSS");
    ResetPeak();
    QElapsedTimer clock;
    clock.start();
    QString error;
    const bool ok = WriteProgramFile(path, memory, ProgramEncoding::Latin1, &error);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 peakKb = StatusKb("VmHWM");
    std::printf("%-34s %8.3f s %10.1f MB %10.1f MB %s\n", "streaming saver", seconds,
                QFileInfo(path).size() / 1048576.0, (peakKb - rssKb) / 1024.0,
                ok ? "" : qPrintable(error));

    // For comparison: the whole file built in memory first, then written.
    ResetPeak();
    const qint64 rssBeforeKb = StatusKb("VmRSS");
    clock.restart();
    const bool wholeOk = WriteFileAtomically(
        path, EncodeProgramFile(memory.lines(), ProgramEncoding::Latin1), &error);
    const double wholeSeconds = clock.nsecsElapsed() / 1e9;
    std::printf("%-34s %8.3f s %10.1f MB %10.1f MB %s\n", "whole file in memory first",
                wholeSeconds, QFileInfo(path).size() / 1048576.0,
                (StatusKb("VmHWM") - rssBeforeKb) / 1024.0, wholeOk ? "" : qPrintable(error));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("Heap per line over %d lines (bytes)\n", kLineCount);
    std::printf("%-34s %10s %10s %10s\n", "", "measured", "reported", "allowed");
    MeasureLines("ProgramMemory, 34-character lines", false);
    MeasureLines("ProgramMemory, empty lines", true);
    MeasureStringList("a QString per line, 34 characters", false);
    MeasureStringList("a QString per line, empty", true);

    QTemporaryDir dir;
    std::printf("\nSaving a %d-line program (Latin-1)\n", kLineCount);
    std::printf("%-34s %10s %13s %13s\n", "", "time", "file", "peak extra");
    MeasureSave(dir.filePath("big.nc"));
    return 0;
}
