// Program memory benchmark: heap bytes per line held by ProgramMemory for received 36-byte lines
// (34 characters) and for empty lines, measured with mallinfo2 over 1,000,000 lines (next to
// what the memory itself reports and what a QString per line would cost), then the time and the
// peak memory of saving a 1,000,000-line program through the streaming saver; last, a READ that
// fills a program memory of MaxProgramMB (the first argument, 256 unless given) and kavro-cli's
// save of it, with the peak memory of the whole process against MaxProgramMB. Prints figures
// only; it never fails on time.

#include "common/ProcStatus.h"

#include "runner/ProgramSave.h"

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

// A READ into a memory of maxProgramMB, as the receiver fills it line by line until the memory
// is full, then the program saved as kavro-cli read -o saves it (streamed) and, for comparison,
// as it was saved before (the whole program copied into one buffer first). Peaks are the
// process's (VmHWM) above what it held before the READ.
void MeasureLargeRead(const QString& path, qint64 maxProgramMB) {
    const qint64 limitBytes = maxProgramMB * 1024 * 1024;
    ResetPeak();
    const qint64 baseKb = StatusKb("VmRSS");
    ProgramMemory memory;
    qint64 lines = 0;
    while (memory.memoryBytes() < limitBytes)
        memory.appendLine(ReceivedLine(int(lines++ % 100000000)));
    const qint64 readPeakKb = StatusKb("VmHWM");

    ResetPeak();
    const qint64 heldKb = StatusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    const ReceivedProgramSource source{memory, lines, QString(), LineEnd::CrLf};
    const ProgramSave save = SaveReceivedProgram(OutputPath::examine(path), source, path);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 savePeakKb = StatusKb("VmHWM");
    std::printf("MaxProgramMB %lld: %lld lines, memory reports %.1f MB\n",
                static_cast<long long>(maxProgramMB), static_cast<long long>(lines),
                memory.memoryBytes() / 1048576.0);
    std::printf("%-34s %10s %13s %13s %13s\n", "", "time", "file", "peak extra", "process peak");
    std::printf("%-34s %8s   %13s %10.1f MB %10.1f MB\n", "READ until the memory is full", "-", "-",
                (readPeakKb - baseKb) / 1024.0, (readPeakKb - baseKb) / 1024.0);
    std::printf("%-34s %8.3f s %10.1f MB %10.1f MB %10.1f MB %s\n", "save, streamed (read -o)",
                seconds, QFileInfo(path).size() / 1048576.0, (savePeakKb - heldKb) / 1024.0,
                (qMax(savePeakKb, readPeakKb) - baseKb) / 1024.0,
                save.written ? "" : qPrintable(save.problem));

    // Before: the whole program in one buffer, then written.
    ResetPeak();
    clock.restart();
    QByteArray whole;
    WriteReceivedProgram(memory, lines, QString(), LineEnd::CrLf, [&whole](QByteArrayView piece) {
        whole += piece;
        return true;
    });
    QString error;
    const bool ok = WriteFileAtomically(path, whole, &error);
    const double wholeSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 wholePeakKb = StatusKb("VmHWM");
    std::printf("%-34s %8.3f s %10.1f MB %10.1f MB %10.1f MB %s\n", "save, whole copy first",
                wholeSeconds, QFileInfo(path).size() / 1048576.0, (wholePeakKb - heldKb) / 1024.0,
                (qMax(wholePeakKb, readPeakKb) - baseKb) / 1024.0, ok ? "" : qPrintable(error));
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

    const qint64 maxProgramMB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    std::printf("\nA READ that fills the program memory, and its save\n");
    MeasureLargeRead(dir.filePath("read.nc"), maxProgramMB > 0 ? maxProgramMB : 256);
    return 0;
}
