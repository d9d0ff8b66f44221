// Appends program lines to the panel the way the receiver does (append, make it the active line,
// which lets pending events run, then ask for a repaint) and prints the cost per line, the
// number of paints and the peak memory. With --screenshot FILE it writes a picture of the panel.

#include "common/ProcStatus.h"

#include "engine/ControlEngine.h"
#include "tape/ProgramMemory.h"
#include "window/MainWindow.h"
#include "window/PanelBinding.h"
#include "window/ProgramView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPixmap>
#include <cstdio>

namespace {

constexpr int kDefaultLineCount = 1000000;
constexpr qint64 kMemoryAllowanceBytes = 80LL * 1024 * 1024;
constexpr int kSettleMs = 100;

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSettleMs);
}

// A panel over a control without a port: the view shows the control's program memory.
struct Panel {
    Panel() { ConnectPanel(form, control); }
    ControlEngine control{SerialDevice::createSystemDevice(), [](int) { return QString(); }};
    MainWindow form{control.programMemory()};
};

int RunBenchmark(int lineCount) {
    Panel shown;
    MainWindow& form = shown.form;
    form.show();
    Settle();
    PaintCounter counter;
    form.view()->viewport()->installEventFilter(&counter);
    const qint64 startRssKb = StatusKb("VmRSS");

    ControlEngine& panel = shown.control;
    ProgramMemory& memory = panel.programMemory();
    qint64 programBytes = 0;
    char text[64];
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lineCount; ++i) {
        const int length =
            std::snprintf(text, sizeof text, "N%06d G01 X%02d.%03d Y-%02d.%03d F1200", i % 1000000,
                          i % 100, i % 1000, (i / 7) % 100, i % 997);
        memory.appendLine(QString::fromLatin1(text, length));
        panel.setActiveLine(memory.lineCount() - 1);
        programBytes += length + 2; // each line goes over the wire with CR LF
    }
    const qint64 elapsedNs = clock.nsecsElapsed();
    const int paints = counter.paints;
    Settle();

    const qint64 peakBytes = StatusKb("VmHWM") * 1024;
    const qint64 limitBytes = 4 * programBytes + kMemoryAllowanceBytes;
    const double usPerLine = elapsedNs / 1000.0 / lineCount;
    const QLocale c = QLocale::c();
    std::printf("lines appended:        %d\n", lineCount);
    std::printf("program size:          %.1f MB\n", programBytes / 1e6);
    std::printf("time per line:         %.2f us (%.1f MB/s of program text)\n", usPerLine,
                programBytes / (elapsedNs / 1e9) / 1e6);
    std::printf("view paints:           %d (%.1f per second)\n", paints,
                paints / (elapsedNs / 1e9));
    std::printf("memory before appends: %.1f MB\n", startRssKb / 1024.0);
    std::printf("peak memory (VmHWM):   %.1f MB (limit 4 x program + 80 MB = %.1f MB)\n",
                peakBytes / 1048576.0, limitBytes / 1048576.0);
    std::printf("caret line:            %s, first visible line %s\n",
                qPrintable(c.toString(form.view()->caretLine())),
                qPrintable(c.toString(form.view()->firstVisibleLine())));
    const bool ok = memory.lineCount() == lineCount && form.view()->caretLine() == lineCount - 1 &&
                    peakBytes <= limitBytes;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}

int WriteScreenshot(const QString& file) {
    Panel shown;
    MainWindow& form = shown.form;
    form.show();
    const QStringList program = {"%",
                                 "O1000 (BRACKET)",
                                 "N10 G21 G90 G17",
                                 "N20 T1 M06",
                                 "N30 S2400 M03",
                                 "N40 G00 X0 Y0 Z5.",
                                 "N50 G01 Z-2. F200",
                                 "N60 X40. F600",
                                 "N70 Y25.",
                                 "N80 X0",
                                 "N90 Y0",
                                 "N100 G00 Z50.",
                                 "N110 M30",
                                 "%"};
    for (const QString& line : program)
        shown.control.programMemory().appendLine(line);
    shown.control.setActiveLine(5);
    Settle();
    const bool ok = form.grab().save(file, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int screenshot = arguments.indexOf(QStringLiteral("--screenshot"));
    if (screenshot > 0 && screenshot + 1 < arguments.size())
        return WriteScreenshot(arguments.at(screenshot + 1));
    int lineCount = kDefaultLineCount;
    const int lines = arguments.indexOf(QStringLiteral("--lines"));
    if (lines > 0 && lines + 1 < arguments.size())
        lineCount = qMax(1, arguments.at(lines + 1).toInt());
    return RunBenchmark(lineCount);
}
