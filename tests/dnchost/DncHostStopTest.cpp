// The DNC host tool's core stops sending when the control says stop, over a pty: a DC4 once the
// sending has begun (RESET with Xon/Xoff), a hold longer than its limit (RESET's DC3 alone with
// the other handshakes), whatever --ignore-dc3 says about DC3; it reports what left it. Holds
// shorter than the limit, and a DC4 before the sending began or after the program went, stop
// nothing.

#include "DncHost.h"
#include "DncPort.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLimitMs = 20000; // against hanging only
constexpr int kLines = 400;
constexpr char kDc1 = 0x11;
constexpr char kDc3 = 0x13;
constexpr char kDc4 = 0x14;

std::vector<QByteArray> Program() {
    std::vector<QByteArray> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back(QByteArray("N") + QByteArray::number(10 * i) + " G01 X10.5 Y-3.25\r\n");
    return lines;
}

// The control's side: the pty's slave, read and written directly.
class Control {
public:
    explicit Control(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Control() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    void write(QByteArray bytes) const {
        ASSERT_EQ(::write(m_fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Reads what has come, waiting up to waitMs for the first of it.
    void take(int waitMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_received.append(buffer, n);
    }
    // Reads until `lines` line ends have come.
    bool takeLines(int lines) {
        return takeUntil([this, lines] { return m_received.count('\n') >= lines; });
    }
    template <class Done> bool takeUntil(Done done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < kLimitMs)
            take(10);
        return done();
    }
    // Reads until nothing has come for quietMs.
    void takeTheRest(int quietMs = 200) {
        qsizetype before = -1;
        while (before != m_received.size()) {
            before = m_received.size();
            take(quietMs);
        }
    }
    const QByteArray& received() const { return m_received; }

private:
    int m_fd = -1;
    QByteArray m_received;
};

class DncHostStop : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(port.openPty(error)) << error;
        control = std::make_unique<Control>(port.slavePath());
        ASSERT_TRUE(control->isOpen());
        options.waitForDc1 = true;
        options.lineDelayMs = 2;
        options.lingerMs = 0;
        options.timeoutMs = kLimitMs;
        options.endChar = static_cast<unsigned char>(kDc4);
    }
    void TearDown() override {
        if (thread.joinable()) {
            host.requestStop();
            thread.join();
        }
    }

    void start() {
        thread = std::thread([this] { outcome = host.send(lines, options); });
    }
    void finish() {
        thread.join();
        control->takeTheRest();
    }
    // The lines that came whole, by the host's own reckoning of its lines.
    qint64 wholeLinesReceived() const {
        qint64 bytes = 0;
        qint64 count = 0;
        for (const QByteArray& line : lines) {
            bytes += line.size();
            if (bytes > control->received().size())
                break;
            ++count;
        }
        return count;
    }

    DncPort port;
    DncHost host{port};
    std::unique_ptr<Control> control;
    std::vector<QByteArray> lines = Program();
    DncSendOptions options;
    DncOutcome outcome = DncOutcome::LineLost;
    std::thread thread;
};

struct StopCase {
    const char* name;
    QByteArray stop; // what the control sends once 20 lines have come
    int holdLimitMs;
    bool ignoreDc3;
    const char* reason;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlStops : public DncHostStop, public ::testing::WithParamInterface<StopCase> {};

} // namespace

// The control stops the host after 20 lines: the send ends early, the program is not reported as
// sent, and the lines and bytes it reports are those that reached the control (a pty passes every
// byte on at once, so they are all that left).
TEST_P(ControlStops, TheSendAndReportsWhatLeft) {
    const StopCase& c = GetParam();
    options.holdLimitMs = c.holdLimitMs;
    options.ignoreDc3 = c.ignoreDc3;
    start();
    control->write(QByteArray(1, kDc1));
    ASSERT_TRUE(control->takeLines(20));
    control->write(c.stop);
    finish();

    EXPECT_EQ(outcome, DncOutcome::StoppedByControl);
    EXPECT_EQ(host.stopReason(), c.reason);
    EXPECT_EQ(host.bytesSent(), control->received().size());
    EXPECT_EQ(host.linesSent(), wholeLinesReceived());
    EXPECT_GE(host.linesSent(), 20);
    EXPECT_LT(host.linesSent(), kLines) << "it stopped before the end";
    EXPECT_FALSE(control->received().contains(kDc4)) << "no end character after a stop";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ControlStops,
    ::testing::Values(StopCase{"ResetWithXonXoff", QByteArray("\x14\x13"), 10000, false, "DC4"},
                      StopCase{"Dc4Alone", QByteArray("\x14"), 10000, false, "DC4"},
                      StopCase{"Dc4WhileIgnoringDc3", QByteArray("\x14\x13"), 10000, true, "DC4"},
                      StopCase{"Dc3NeverReleased", QByteArray("\x13"), 300, false,
                               "held 0.3 s without DC1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hold shorter than the limit is the drip feed's: the host goes on at DC1 and sends it all.
TEST_F(DncHostStop, AShortHoldIsNoStop) {
    options.holdLimitMs = 500;
    start();
    control->write(QByteArray(1, kDc1));
    ASSERT_TRUE(control->takeLines(20));
    control->write(QByteArray(1, kDc3));
    control->take(200);
    control->write(QByteArray(1, kDc1));
    finish();
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(host.linesSent(), kLines);
    EXPECT_EQ(host.bytesSent(), control->received().size());
    EXPECT_TRUE(control->received().endsWith(kDc4));
}

// RESET before READ (DC4 DC3, then DC1) and a DC4 after the whole program stop nothing.
TEST_F(DncHostStop, Dc4BeforeTheSendingOrAfterTheProgramStopsNothing) {
    options.lingerMs = 1000;
    start();
    control->write(QByteArray("\x14\x13\x11"));
    ASSERT_TRUE(control->takeUntil([this] { return control->received().endsWith(kDc4); }))
        << "the whole program and its end character";
    control->write(QByteArray(1, kDc4)); // while the host lingers
    finish();
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(host.linesSent(), kLines);
    EXPECT_TRUE(control->received().endsWith(kDc4));
}
