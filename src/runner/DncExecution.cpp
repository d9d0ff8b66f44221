#include "runner/DncExecution.h"

#include "engine/ControlEngine.h"

#include <algorithm>
#include <cmath>

DncExecution::DncExecution(ControlEngine& engine, DncSettings settings, QObject* parent)
    : QObject(parent), m_engine(engine), m_settings(settings) {
    m_tick.setTimerType(Qt::PreciseTimer);
    const double ms =
        1000.0 / std::clamp(m_settings.blocksPerSecond, DncSettings::kMinBlocksPerSecond,
                            DncSettings::kMaxBlocksPerSecond);
    m_tick.setInterval(std::max(1, static_cast<int>(std::lround(ms))));
    connect(&m_tick, &QTimer::timeout, this, &DncExecution::onTick);
}

DncExecution::~DncExecution() {
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
}

void DncExecution::start() {
    if (m_started)
        return;
    m_started = true;
    // The buffer starts empty: what an earlier READ left in the memory is no block of this run.
    m_engine.programMemory().clear();
    m_connections = {connect(&m_engine.programMemory(), &ProgramMemory::linesAppended, this,
                             &DncExecution::onLinesAppended)};
}

int DncExecution::bufferedBlocks() const {
    return m_engine.programMemory().lineCount();
}

void DncExecution::onLinesAppended(int first, int count) {
    if (m_done)
        return;
    const ProgramMemory& memory = m_engine.programMemory();
    for (int i = first; i < first + count; ++i) {
        if (m_bufferedBytes >= m_settings.bufferBytes)
            ++m_figures.overflows;
        m_bufferedBytes += memory.lineLength(i) + 1;
    }
    m_figures.peakBufferBytes = std::max(m_figures.peakBufferBytes, m_bufferedBytes);
    endStarvation();
    if (!m_executing) {
        m_executing = true;
        m_tick.start();
    }
    updateHold();
}

void DncExecution::onTick() {
    ProgramMemory& memory = m_engine.programMemory();
    if (memory.isEmpty()) {
        if (m_programEnded) {
            finish();
            return;
        }
        if (!m_starvedSince.isValid()) {
            m_starvedSince.start();
            ++m_figures.starvations;
        }
        return;
    }
    m_bufferedBytes = std::max<qint64>(0, m_bufferedBytes - (memory.lineLength(0) + 1));
    memory.removeLines(0, 1);
    ++m_figures.blocksExecuted;
    if (m_programEnded && memory.isEmpty()) {
        finish();
        return;
    }
    updateHold();
}

void DncExecution::updateHold() {
    if (m_programEnded || m_done)
        return;
    if (!m_held && m_bufferedBytes >= m_settings.highWaterBytes()) {
        m_held = true;
        ++m_figures.holds;
        m_engine.holdHost(true);
    } else if (m_held && m_bufferedBytes <= m_settings.lowWaterBytes()) {
        m_held = false;
        m_engine.holdHost(false);
    }
}

void DncExecution::endStarvation() {
    if (!m_starvedSince.isValid())
        return;
    const qint64 ms = m_starvedSince.elapsed();
    m_figures.starvedMs += ms;
    m_figures.longestStarvedMs = std::max(m_figures.longestStarvedMs, ms);
    m_starvedSince.invalidate();
}

void DncExecution::transferEnded(bool programComplete) {
    if (m_done)
        return;
    endStarvation();
    m_programEnded = true;
    // The control's end of the program has told the host to stop: no DC1 follows.
    m_held = false;
    if (!programComplete || m_engine.programMemory().isEmpty() || !m_executing) {
        finish();
        return;
    }
    if (!m_tick.isActive())
        m_tick.start();
}

void DncExecution::stop() {
    if (m_done)
        return;
    endStarvation();
    finish();
}

void DncExecution::finish() {
    if (m_done)
        return;
    m_done = true;
    m_tick.stop();
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    // Blocks not executed are gone with the run: nothing is kept.
    m_engine.programMemory().clear();
    m_bufferedBytes = 0;
    QTimer::singleShot(0, this, &DncExecution::ranOut);
}

DncFigures DncExecution::figures() const {
    DncFigures f = m_figures;
    if (m_starvedSince.isValid()) {
        const qint64 ms = m_starvedSince.elapsed();
        f.starvedMs += ms;
        f.longestStarvedMs = std::max(f.longestStarvedMs, ms);
    }
    return f;
}
