#include "engine/ProgramPunch.h"

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/PortControl.h"
#include "engine/TransferCommands.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"

#include <QThread>

ProgramPunch::ProgramPunch(CommPort& comm, PortControl& port, ControlEngine& engine,
                           TransferCommands& commands)
    : m_comm(comm), m_port(port), m_engine(engine), m_commands(commands),
      m_pause([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }),
      m_lineWait([](int us) { QThread::usleep(static_cast<unsigned long>(us)); }) {}

void ProgramPunch::PunchButtonClick() {
    const quint64 transfer = m_engine.beginTransfer(TransferKind::Punch);
    TransferState& state = m_engine.state();
    state.StopRequested = false;
    m_commands.SetXonLed(true);
    m_port.ApplyPortSettings();
    m_engine.setEditIndicator(true);
    m_commands.PurgePort();
    m_port.ShowPortStatus();
    ProgramMemory& memory = m_engine.programMemory();
    const int lineCount = memory.lineCount();
    m_port.SetRtsLine(true);
    state.Punching = true;
    state.HostHold = false;
    state.FormatType = m_commands.SelectedFormatType();

    // Lines removed while the punch runs (DELETE, a file loaded) end the loop at the first index
    // that no longer exists; the punch then finishes as after RESET.
    for (int i = 0; i < lineCount && i < memory.lineCount(); ++i) {
        m_engine.setActiveLine(i);
        if (!waitWhileFeedHold() || i >= memory.lineCount())
            break;
        QByteArray text = memory.lineLatin1(i); // the tape bridge's bytes of the line
        text.append("\r\n", 2);
        if (CommWriteText(text))
            ++m_engine.mutableCounters().linesSent;
    }

    // The end character is part of the punch: a host that holds it gets it once it lets go.
    waitWhileHostHolds();
    sendEndCharacter();
    if (!m_engine.settings().ctsAlways)
        m_port.SetRtsLine(false);
    state.Punching = false;
    state.HostHold = false;
    m_engine.setEditIndicator(false);
    m_engine.setActiveLine(0);
    m_engine.endTransferIfCurrent(transfer, EndReason::Completed);
}

bool ProgramPunch::waitWhileFeedHold() {
    const TransferState& state = m_engine.state();
    while (true) {
        m_engine.processEvents();
        if (state.StopRequested)
            return false;
        if (!state.FeedHold)
            return true;
        m_pause(kPollMs);
    }
}

bool ProgramPunch::hostHolds() const {
    const ControlSettings& settings = m_engine.settings();
    if (settings.punchIgnoresHost || !m_engine.state().Punching)
        return false;
    if (settings.handshake == Handshake::XonXoff)
        return m_engine.state().HostHold;
    if (settings.handshake == Handshake::CtsRts) {
        const std::optional<ModemInputs> inputs = m_comm.ModemInputsNow();
        return inputs && !inputs->cts;
    }
    return false;
}

bool ProgramPunch::waitWhileHostHolds() {
    const TransferState& state = m_engine.state();
    while (!state.StopRequested && hostHolds() && m_comm.Active()) {
        m_engine.processEvents();
        if (state.StopRequested || !hostHolds())
            break;
        m_pause(kPollMs);
    }
    return !state.StopRequested;
}

int ProgramPunch::lineTimeUs(qint64 characters) const {
    const int baud = qMax(1, m_comm.Baudrate());
    const int bits = 1 + m_comm.Databits() + (m_comm.Parity() == SerialParity::None ? 0 : 1) +
                     m_comm.Stopbits();
    return int(qBound(qint64(50), characters * bits * 1000000 / baud, qint64(100000)));
}

bool ProgramPunch::writeInPieces(const QByteArray& encoded, bool stoppedBefore) {
    const TransferState& state = m_engine.state();
    qsizetype done = 0;
    while (done < encoded.size()) {
        qint64 room = 0;
        while (true) {
            if (!m_comm.Active())
                return false;
            if (state.StopRequested && !stoppedBefore)
                return false;
            const bool held = hostHolds();
            const qint64 queued = held ? 0 : m_comm.OutQueCount();
            if (!held && queued <= kQueueLowBytes) {
                room = kPunchQueueBytes - queued;
                break;
            }
            m_engine.processEvents();
            if (state.StopRequested && !stoppedBefore)
                return false;
            if (held)
                m_pause(kPollMs);
            else
                m_lineWait(lineTimeUs(queued - kQueueLowBytes));
        }
        const qsizetype piece = qMin<qsizetype>(room, encoded.size() - done);
        m_comm.WriteBuf(encoded.constData() + done, piece);
        m_engine.mutableCounters().bytesSent += piece;
        done += piece;
        // A DC3 that came meanwhile is read before the next piece.
        if (done < encoded.size())
            m_engine.processEvents();
    }
    return true;
}

void ProgramPunch::sendEndCharacter() {
    switch (m_engine.settings().endCharacter) {
    case EndCharacter::Dc4:
        m_pause(kEndCharPauseMs);
        m_port.CommWriteChar(ControlChar::DC4);
        break;
    case EndCharacter::Etx:
        m_port.CommWriteChar(ControlChar::ETX);
        break;
    case EndCharacter::Eot:
        m_port.CommWriteChar(ControlChar::EOT);
        break;
    case EndCharacter::Unset:
        break;
    }
}

bool ProgramPunch::CommWriteText(const QByteArray& s) {
    const TransferState& state = m_engine.state();
    const QByteArray encoded = EncodeTapeText(s, state.FormatType);
    const bool stoppedBefore = state.StopRequested;
    const bool obeys = state.Punching && !m_engine.settings().punchIgnoresHost;
    if (obeys && m_comm.QueuesOutput())
        return writeInPieces(encoded, stoppedBefore);
    while (m_comm.WriteBufFree() < kMinRoomBytes || hostHolds()) {
        if (!m_comm.Active())
            return false; // a closed port has no room: the text goes nowhere
        m_engine.processEvents();
        if (state.StopRequested && !stoppedBefore)
            return false; // RESET came while the text waited: it is not sent
        m_pause(kPollMs);
    }
    // Bytes a slow device did not take in time stay queued and still go out.
    const bool whole = m_comm.WriteText(encoded);
    m_engine.mutableCounters().bytesSent += encoded.size();
    return whole;
}

void ProgramPunch::Button1Click() {
    CommWriteText(testProgram());
}

void ProgramPunch::EndCharClick() {
    m_port.CommWriteChar(ControlChar::DC4);
}
