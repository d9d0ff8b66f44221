// What the measurements say about a host's obedience to DC3, from recorded event sequences: an
// obeying host, a late one, hosts that ignore DC3 with and without gaps between lines, one that
// sends again before the release, and holds too short to judge. For each: the counts, the Wire
// Monitor's summary lines and the report's fields.

#include "cli/TransferReport.h"
#include "wire/WireRecorder.h"
#include "wire/WireSummary.h"

#include <QJsonArray>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr qint64 kMs = 1000;
constexpr int kLineChars = 25;
constexpr qint64 kLineEveryUs = 40 * kMs; // the host's rhythm: a line every 40 ms
constexpr qint64 kReactUs = 14 * kMs;     // it starts 14 ms after it is let go
constexpr qint64 kFirstHoldUs = 1000 * kMs;
constexpr qint64 kHoldEveryUs = 2000 * kMs;
constexpr int kHolds = 3;
constexpr qint64 kEndUs = 7000 * kMs;

// How the host answers a DC3 that reaches it at holdUs.
enum class Host {
    Obeys,           // 4 characters of the line under way, then silent until DC1
    Late,            // goes on with its lines for 100 ms, then silent until DC1
    IgnoresWithGaps, // a line every 40 ms, whatever comes
    IgnoresNoGaps,   // 5 characters every 5 ms, whatever comes
    Resumes,         // as Obeys, but sends on by itself 500 ms after the DC3
};

struct Arrival {
    qint64 us;
    int characters;
};

struct Signal {
    qint64 us;
    char byte;
};

struct VerdictCase {
    const char* name;
    Host host;
    qint64 holdUs; // from DC3 to DC1
    qint64 paused;
    qint64 late;
    qint64 ignored;
    qint64 tooShort;
    qint64 reactions; // READ's DC1 counts when the host waited for it
    const char* reportEnd;
    const char* holdLine;   // the summary's line for the first hold, after its time
    const char* countsLine; // the summary's second holds line, empty when it has none
    const char* reactionLine;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

// The host's lines from `fromUs` on, every kLineEveryUs, before `untilUs`.
void Lines(std::vector<Arrival>& out, qint64 fromUs, qint64 untilUs, int characters = kLineChars,
           qint64 everyUs = kLineEveryUs) {
    for (qint64 t = fromUs; t < untilUs; t += everyUs)
        out.push_back({t, characters});
}

std::vector<Arrival> HostArrivals(Host host, const std::vector<Signal>& marks) {
    std::vector<Arrival> out;
    if (host == Host::IgnoresWithGaps) {
        Lines(out, kReactUs, kEndUs);
        return out;
    }
    if (host == Host::IgnoresNoGaps) {
        Lines(out, kReactUs, kEndUs, 5, 5 * kMs);
        return out;
    }
    // From each DC1 (READ's first) to the next DC3, then what the host does about the DC3.
    for (std::size_t i = 0; i < marks.size(); i += 2) {
        const qint64 go = marks[i].us + kReactUs;
        const qint64 hold = i + 1 < marks.size() ? marks[i + 1].us : kEndUs;
        const qint64 next = i + 2 < marks.size() ? marks[i + 2].us : kEndUs;
        Lines(out, go, hold);
        switch (host) {
        case Host::Obeys:
            out.push_back({hold + 2 * kMs, 4});
            break;
        case Host::Late: {
            qint64 t = go;
            while (t < hold)
                t += kLineEveryUs;
            Lines(out, t, hold + 100 * kMs);
            break;
        }
        case Host::Resumes:
            out.push_back({hold + 2 * kMs, 4});
            Lines(out, hold + 500 * kMs, next);
            break;
        default:
            break;
        }
    }
    return out;
}

class HostVerdict : public ::testing::TestWithParam<VerdictCase> {
protected:
    HostVerdict() {
        recorder.setClock([this] { return now; });
        setup.transfer = WireSetup::Transfer::Read;
        setup.baud = 9600;
        setup.dataBits = 8;
        setup.stopBits = 1;
        setup.overrunLimit = 10;
    }

    // READ's DC1 at 0, then the drip feed's holds; the host's bytes in between, in time order.
    void run(const VerdictCase& c) {
        std::vector<Signal> marks{{0, 0x11}};
        for (int k = 0; k < kHolds; ++k) {
            const qint64 dc3 = kFirstHoldUs + k * kHoldEveryUs;
            marks.push_back({dc3, 0x13});
            marks.push_back({dc3 + c.holdUs, 0x11});
        }
        const std::vector<Arrival> arrivals = HostArrivals(c.host, marks);
        now = 0;
        recorder.beginTransfer(setup);
        std::size_t a = 0;
        for (const Signal& s : marks) {
            for (; a < arrivals.size() && arrivals[a].us < s.us; ++a)
                receive(arrivals[a]);
            now = s.us;
            recorder.recordSent(&s.byte, 1, true, 0);
        }
        for (; a < arrivals.size(); ++a)
            receive(arrivals[a]);
        now = kEndUs;
        recorder.endTransfer(QStringLiteral("end character"));
    }
    void receive(const Arrival& arrival) {
        now = arrival.us;
        const QByteArray bytes(arrival.characters, 'x');
        recorder.recordReceived(bytes.constData(), bytes.size());
    }

    qint64 now = 0;
    WireSetup setup;
    WireRecorder recorder;
};

} // namespace

TEST_P(HostVerdict, SaysWhatTheHostDid) {
    const VerdictCase& c = GetParam();
    run(c);
    const WireStats& s = recorder.stats();
    ASSERT_EQ(s.holds, kHolds);
    EXPECT_EQ(s.pausedHolds, c.paused);
    EXPECT_EQ(s.lateHolds, c.late);
    EXPECT_EQ(s.ignoredHolds, c.ignored);
    EXPECT_EQ(s.shortHolds, c.tooShort);
    EXPECT_EQ(s.reactions, c.reactions);
    if (s.reactions > 0) {
        EXPECT_EQ(s.meanReactionUs(), double(kReactUs)) << "the host's own 14 ms";
    }

    // The monitor's summary.
    const QStringList lines = WireSummary::measurementLines(s);
    EXPECT_EQ(lines.value(0),
              QStringLiteral("Holds       3 (DC3 or RTS off), %1 paused").arg(c.paused));
    if (*c.countsLine)
        EXPECT_EQ(lines.value(1), QStringLiteral("            ") + QLatin1String(c.countsLine));
    else
        EXPECT_TRUE(lines.value(1).startsWith(QStringLiteral("Overrun")))
            << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QLatin1String(c.reactionLine))) << lines.join('\n').toStdString();
    const QString first = WireSummary::holdLine(s.recentHolds.front(), s.startUs);
    EXPECT_EQ(first, QStringLiteral("   +1000.000  DC3: ") + QLatin1String(c.holdLine));

    // The report.
    const QJsonObject wire = TransferReport::wireJson(s, recorder.measurements().pauseGapUs(), now);
    EXPECT_EQ(wire.value(QStringLiteral("holds")).toInt(), kHolds);
    EXPECT_EQ(wire.value(QStringLiteral("pausedHolds")).toInt(), c.paused);
    EXPECT_EQ(wire.value(QStringLiteral("lateHolds")).toInt(), c.late);
    EXPECT_EQ(wire.value(QStringLiteral("ignoredHolds")).toInt(), c.ignored);
    EXPECT_EQ(wire.value(QStringLiteral("shortHolds")).toInt(), c.tooShort);
    EXPECT_EQ(wire.value(QStringLiteral("reactions")).toInt(), c.reactions);
    const QJsonArray holds = wire.value(QStringLiteral("recentHolds")).toArray();
    ASSERT_EQ(holds.size(), kHolds);
    for (const QJsonValue& value : holds) {
        const QJsonObject hold = value.toObject();
        EXPECT_EQ(hold.value(QStringLiteral("end")).toString(), QLatin1String(c.reportEnd));
        const bool stopped = c.paused + c.late == kHolds;
        EXPECT_EQ(hold.value(QStringLiteral("pauseMs")).isNull(), !stopped)
            << "a time to pause only where the host stopped";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostVerdict,
    ::testing::Values(
        VerdictCase{"Obeys", Host::Obeys, 1000 * kMs, 3, 0, 0, 0, 4, "paused",
                    "4 after, paused at 2.000 ms", "",
                    "Reaction    4 to DC1 or RTS on, mean 14.000 ms"},
        // Lines at 1014, 1054 and 1094 ms after the DC3 at 1000: 75 characters, then silence.
        VerdictCase{"StopsLate", Host::Late, 1000 * kMs, 0, 3, 0, 0, 4, "late",
                    "75 after, stopped late at 94.000 ms (over)",
                    "0 never paused, 3 late, 0 too short",
                    "Reaction    4 to DC1 or RTS on, mean 14.000 ms"},
        // Each DC1 comes 26 ms after the host's last line: silent longer than 20 ms, but a host
        // that leaves 40 ms between lines has not stopped.
        VerdictCase{"IgnoresWithGaps", Host::IgnoresWithGaps, 1000 * kMs, 0, 0, 3, 0, 1,
                    "not paused", "625 after, never paused (over)",
                    "3 never paused, 0 late, 0 too short",
                    "Reaction    1 to DC1 or RTS on, mean 14.000 ms"},
        VerdictCase{"IgnoresWithoutGaps", Host::IgnoresNoGaps, 1000 * kMs, 0, 0, 3, 0, 1,
                    "not paused", "1000 after, never paused (over)",
                    "3 never paused, 0 late, 0 too short",
                    "Reaction    1 to DC1 or RTS on, mean 14.000 ms"},
        // Stops within the tolerance, then sends again 500 ms later without a DC1.
        VerdictCase{"SendsAgainBeforeTheRelease", Host::Resumes, 1000 * kMs, 0, 0, 3, 0, 1,
                    "not paused", "329 after, never paused (over)",
                    "3 never paused, 0 late, 0 too short",
                    "Reaction    1 to DC1 or RTS on, mean 14.000 ms"},
        // A block hold: DC1 right after DC3, while the host is between lines.
        VerdictCase{"HoldTooShortToTell", Host::IgnoresWithGaps, 0, 0, 0, 0, 3, 1, "too short",
                    "0 after, too short to tell", "0 never paused, 0 late, 3 too short",
                    "Reaction    1 to DC1 or RTS on, mean 14.000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });
