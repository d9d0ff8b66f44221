#pragma once

#include "engine/ControlEngine.h"

// The declared way into a control's private state for tests: what the panel cannot reach by a
// key in one step (the feed hold as the drip feed's timer leaves it, the timers' ticks, the
// punch's pause before DC4).
class ControlEngineTestSeam {
public:
    // The feed hold as a tick of the drip feed would leave it (without the tick's signals).
    static void setFeedHold(ControlEngine& engine, bool hold) {
        engine.m_feedHold = hold;
        if (!hold)
            engine.m_punch.wake();
    }
    static void dripFeedTick(ControlEngine& engine) { engine.dripFeedTick(); }
    static void repeatCycle(ControlEngine& engine) { engine.repeatCycle(); }
    static bool hardwareHandshake(const ControlEngine& engine) {
        return engine.m_hardwareHandshake;
    }
    static void setEndCharacterPauseMs(ControlEngine& engine, int ms) {
        engine.m_punch.setEndCharacterPauseMs(ms);
    }
    static void setTapeCode(ControlEngine& engine, int code) { engine.m_formatType = code; }
    static void setHardwareHandshake(ControlEngine& engine, bool on) {
        engine.m_hardwareHandshake = on;
    }
    static void showLamp(ControlEngine& engine, Lamp lamp, bool on) { engine.showLamp(lamp, on); }
    static void showStatus(ControlEngine& engine, const QString& text) { engine.showStatus(text); }
    // An entry of the line check's error list, as a mismatching line adds one.
    static void addError(ControlEngine& engine, const QString& entry) {
        engine.m_errors.append(entry);
        emit engine.errorAdded(entry);
    }
    static void clearErrors(ControlEngine& engine) { engine.clearErrors(); }
    // The port operations, as the panel's keys reach them.
    static PortControl& port(ControlEngine& engine) { return engine.m_port; }
    // A block as if it had been read from the port.
    static void processBlock(ControlEngine& engine, const QByteArray& bytes) {
        engine.m_receiver.processBlock(bytes.constData(), int(bytes.size()));
    }
};
