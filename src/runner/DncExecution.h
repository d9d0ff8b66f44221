#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

class ControlEngine;

// How a control runs a program in DNC mode: the blocks it reads go into an input buffer of
// bufferBytes, and it executes them at blocksPerSecond.
struct DncSettings {
    // A control's DNC (tape reader) input buffer is in the order of a few KB; 4 KB is the size
    // used when none is given. docs/controls.md (F4) tells the DC3/DC1 handshake around it.
    static constexpr qint64 kDefaultBufferBytes = 4096;
    static constexpr qint64 kMinBufferBytes = 64;
    static constexpr qint64 kMaxBufferBytes = 1048576;
    static constexpr double kMinBlocksPerSecond = 0.1;
    static constexpr double kMaxBlocksPerSecond = 1000.0;

    double blocksPerSecond = 50.0;
    qint64 bufferBytes = kDefaultBufferBytes;

    // The host is held (DC3, or RTS off) once the buffer holds this much, and let go on (DC1,
    // RTS on) once it is down to lowWaterBytes: three quarters and one quarter of it, so a host
    // that sends on for a while after the hold still finds room.
    qint64 highWaterBytes() const { return bufferBytes * 3 / 4; }
    qint64 lowWaterBytes() const { return bufferBytes / 4; }
};

// What a DNC run measured.
struct DncFigures {
    qint64 blocksExecuted = 0;
    qint64 starvedMs = 0;        // the buffer was empty while the program had not ended
    qint64 starvations = 0;      // how often it ran dry so
    qint64 longestStarvedMs = 0; // the longest of those stretches
    qint64 peakBufferBytes = 0;  // the most the buffer held
    qint64 overflows = 0;        // blocks that arrived with the buffer already full
    qint64 holds = 0;            // how often the host was held at the high-water mark
};

// The execution side of a control in DNC mode, on a control whose READ runs: every block the
// receiver completes goes into the buffer (the program memory holds just the blocks not yet
// executed: nothing is stored), one block is executed every 1/blocksPerSecond s, and the host
// is held at the high-water mark and let go on at the low-water mark with the control's
// handshake. The buffer counts each block's characters as stored plus its line end.
//
// Starvation is the time the execution found the buffer empty before the program ended: from
// the tick that found no block until a block arrives (or the transfer ends). Execution starts
// with the first block. After the program has ended the blocks left are executed, then ranOut()
// comes; stop() ends at once. Every step runs from the event loop.
class DncExecution : public QObject {
    Q_OBJECT
public:
    DncExecution(ControlEngine& engine, DncSettings settings, QObject* parent = nullptr);
    ~DncExecution() override;

    // Watches the receiver; call before READ is pressed.
    void start();
    // The transfer ended: with its program complete the buffer runs out, else execution ends.
    void transferEnded(bool programComplete);
    void stop();
    bool isRunning() const { return m_started && !m_done; }
    bool isDone() const { return m_done; }

    qint64 bufferedBytes() const { return m_bufferedBytes; }
    int bufferedBlocks() const;
    // The figures so far, a stretch of starvation still running included.
    DncFigures figures() const;
    const DncSettings& settings() const { return m_settings; }

signals:
    // The program ended and its last block has been executed (or execution was ended).
    void ranOut();

private:
    void onLinesAppended(int first, int count);
    void onTick();
    void updateHold();
    void endStarvation();
    void finish();

    ControlEngine& m_engine;
    const DncSettings m_settings;
    QTimer m_tick;
    QElapsedTimer m_starvedSince;
    QList<QMetaObject::Connection> m_connections;
    bool m_started = false;
    bool m_executing = false; // the first block has come
    bool m_programEnded = false;
    bool m_done = false;
    bool m_held = false;
    qint64 m_bufferedBytes = 0;
    DncFigures m_figures;
};
