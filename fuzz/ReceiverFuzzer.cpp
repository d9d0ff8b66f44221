// Fuzzes the receiver: a READ in ASCII, ISO or EIA (with the end character, "Stop on Second %" and
// the line check as the first bytes choose), then the rest of the input arriving from the host in
// pieces of varying size, through a device of plain values. Checks: the line being assembled never
// holds more than 1000 characters; no line in the program memory is longer than 1000 characters
// (4000 where tabs became four blanks); the program memory stays within its limit (one line and one
// page of the memory over it at most); once the transfer has ended, nothing more is added.

#include "engine/ControlEngine.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 kMemoryLimit = 256 * 1024;
constexpr qint64 kMemorySlack = 1024 * 1024 + 64 * 1024; // one page, and the index growing

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A line that delivers what it is fed and takes every write.
class FeedDevice : public SerialDevice {
public:
    bool open(const QString&) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString errorString() const override { return {}; }
    qint64 busyProcessId() const override { return 0; }
    bool setBaudRate(qint32) override { return true; }
    bool setDataBits(int) override { return true; }
    bool setStopBits(int) override { return true; }
    bool setParity(SerialParity) override { return true; }
    bool setRts(bool) override { return true; }
    bool setDtr(bool) override { return true; }
    qint64 write(const QByteArray& bytes) override { return m_open ? bytes.size() : 0; }
    qint64 bytesAvailable() const override { return m_open ? m_input.size() : 0; }
    qint64 read(char* buffer, qint64 maxBytes) override {
        const qint64 count = qMin<qint64>(maxBytes, m_input.size());
        std::memcpy(buffer, m_input.constData(), size_t(count));
        m_input.remove(0, count);
        return count;
    }
    qint64 bytesQueued() const override { return 0; }
    void purge() override { m_input.clear(); }

    void feed(const QByteArray& bytes) {
        m_input += bytes;
        emit readyRead();
    }

private:
    bool m_open = false;
    QByteArray m_input;
};

void CheckLines(const ControlEngine& control) {
    Check(control.unfinishedLine().size() <= 1000, "the line being assembled holds at most 1000");
    const ProgramMemory& memory = control.programMemory();
    for (int i = 0; i < memory.lineCount(); ++i)
        Check(memory.lineLength(i) <= 4000, "a line holds at most 1000 characters");
    Check(memory.memoryBytes() <= kMemoryLimit + kMemorySlack, "the memory stays within its limit");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_receiver";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    if (size < 2)
        return 0;

    auto device = std::make_unique<FeedDevice>();
    FeedDevice* line = device.get();
    ControlEngine control(std::move(device), [](int) { return QStringLiteral("/dev/fuzz"); });
    ControlSettings settings;
    settings.formatType = data[0] % 3;
    settings.endCharacter = static_cast<EndCharacter>(1 + (data[0] / 3) % 3);
    settings.secondPercent = (data[1] & 1) != 0;
    settings.checkLines = (data[1] & 2) != 0;
    settings.handshake = static_cast<Handshake>(1 + (data[1] >> 2) % 3);
    settings.maxProgramBytes = kMemoryLimit;
    control.setSettings(settings);
    control.setReferenceText({QStringLiteral("%"), QStringLiteral("N10 G01 X1")});
    control.switchPort(1);
    control.read();

    // The rest arrives in pieces: each piece's size comes from the byte before it.
    size_t at = 2;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, 1 + size_t(data[at - 1]) * 97);
        const int linesBefore = control.programMemory().lineCount();
        const bool ended = !control.activeTransfer().has_value();
        line->feed(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(piece)));
        for (int pass = 0; pass < 64 && line->bytesAvailable() > 0; ++pass)
            QCoreApplication::processEvents();
        CheckLines(control);
        if (ended)
            Check(control.programMemory().lineCount() <= qMax(linesBefore, 1),
                  "nothing is added after the transfer ended");
        at += piece;
    }
    return 0;
}
