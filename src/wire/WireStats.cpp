#include "wire/WireStats.h"

qint64 WireStats::durationUs(qint64 nowUs) const {
    if (startUs < 0)
        return 0;
    return qMax<qint64>(0, (endUs >= 0 ? endUs : nowUs) - startUs);
}

qint64 WireStats::dataBytes() const {
    return setup.transfer == WireSetup::Transfer::Punch ? bytesSent : bytesReceived;
}

qint64 WireStats::dataLines() const {
    return setup.transfer == WireSetup::Transfer::Punch ? linesSent : linesReceived;
}

qint64 WireStats::transferUs() const {
    if (firstDataUs < 0 || lastDataUs < 0)
        return 0;
    if (lastDataUs > firstDataUs)
        return lastDataUs - firstDataUs;
    return qMax<qint64>(1, startUs >= 0 ? lastDataUs - startUs : 0);
}

double WireStats::bytesPerSecond() const {
    const qint64 us = transferUs();
    return us > 0 ? double(dataBytes()) * 1e6 / double(us) : 0.0;
}

double WireStats::lineShare() const {
    const double line = setup.lineCharactersPerSecond();
    return line > 0 ? bytesPerSecond() / line : 0.0;
}
