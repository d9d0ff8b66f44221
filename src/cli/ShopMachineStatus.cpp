#include "cli/ShopMachineStatus.h"

#include "cli/ShopMachine.h"
#include "engine/ControlEngine.h"

#include <cmath>

QString ControlModeText(ControlMode mode) {
    switch (mode) {
    case ControlMode::Listening:
        return QStringLiteral("listening");
    case ControlMode::Reading:
        return QStringLiteral("reading");
    case ControlMode::Punching:
        return QStringLiteral("punching");
    case ControlMode::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

ShopMachineStatus ShopMachineStatus::of(const ShopMachine& machine) {
    const ControlEngine& engine = machine.engine();
    const CommPort& comm = engine.comm();
    const TransferCounters c = machine.counters();
    ShopMachineStatus s;
    s.name = machine.name();
    s.action = machine.config().action;
    s.state = machine.stateText();
    s.mode = ControlModeText(engine.mode());
    s.step = machine.currentStep();
    s.portOpen = comm.Active();
    const QString endpoint = s.portOpen ? comm.EndpointAddress() : QString();
    if (!endpoint.isEmpty())
        s.port = endpoint;
    else if (s.portOpen && !comm.resolvedPath().isEmpty())
        s.port = comm.resolvedPath();
    else
        s.port = machine.config().devicePath.isEmpty() ? machine.portName()
                                                       : machine.config().devicePath;
    s.hostConnected = comm.HasPeer();
    s.linesReceived = c.linesReceived;
    s.linesSent = c.linesSent;
    s.bytesReceived = c.bytesReceived;
    s.bytesSent = c.bytesSent;
    s.programLines = engine.programMemory().lineCount();
    // Rounded to a tenth: a rate that only jitters is no change worth sending.
    s.bytesPerSecond = std::round(machine.bytesPerSecond() * 10.0) / 10.0;
    s.overruns = machine.overruns();
    const DncFigures dnc = machine.dncFigures();
    s.starvedMs = dnc.starvedMs;
    s.starvations = dnc.starvations;
    s.lampCts = engine.lamp(Lamp::Cts);
    s.lampDtr = engine.lamp(Lamp::Dtr);
    s.lampXon = engine.lamp(Lamp::Xon);
    s.feedHold = engine.feedHold();
    s.hostHolds = engine.hostHoldsPunch();
    s.operated = machine.isOperated();
    s.message = engine.statusText();
    return s;
}

QJsonObject ShopMachineStatus::json() const {
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("action"), action},
        {QStringLiteral("state"), state},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("step"), step},
        {QStringLiteral("port"), port},
        {QStringLiteral("portOpen"), portOpen},
        {QStringLiteral("hostConnected"), hostConnected},
        {QStringLiteral("linesReceived"), linesReceived},
        {QStringLiteral("linesSent"), linesSent},
        {QStringLiteral("bytesReceived"), bytesReceived},
        {QStringLiteral("bytesSent"), bytesSent},
        {QStringLiteral("programLines"), programLines},
        {QStringLiteral("bytesPerSecond"), bytesPerSecond},
        {QStringLiteral("overruns"), overruns},
        {QStringLiteral("starvation"), static_cast<double>(starvedMs) / 1000.0},
        {QStringLiteral("starvations"), starvations},
        {QStringLiteral("lamps"), QJsonObject{{QStringLiteral("cts"), lampCts},
                                              {QStringLiteral("dtr"), lampDtr},
                                              {QStringLiteral("xon"), lampXon}}},
        {QStringLiteral("feedHold"), feedHold},
        {QStringLiteral("hostHolds"), hostHolds},
        {QStringLiteral("operated"), operated},
        {QStringLiteral("message"), message},
    };
}
