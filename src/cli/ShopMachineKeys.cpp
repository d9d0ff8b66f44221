#include "cli/ShopMachineKeys.h"

#include "cli/ShopMachine.h"
#include "engine/ControlEngine.h"

std::optional<ShopMachineKeys::Key> ShopMachineKeys::named(const QString& name) {
    if (name == QLatin1String("read"))
        return Key::Read;
    if (name == QLatin1String("punch"))
        return Key::Punch;
    if (name == QLatin1String("reset"))
        return Key::Reset;
    if (name == QLatin1String("delete"))
        return Key::Delete;
    return std::nullopt;
}

QString ShopMachineKeys::refusal(const ShopMachine& machine) {
    if (machine.isPortAway())
        return QStringLiteral("%1 is %2").arg(machine.name(), machine.stateText());
    if (!machine.engine().comm().Active())
        return QStringLiteral("%1 has no open port (%2)")
            .arg(machine.name(), machine.engine().portLabel());
    return QString();
}

QString ShopMachineKeys::press(ShopMachine& machine, Key key) {
    const QString refused = refusal(machine);
    if (!refused.isEmpty())
        return refused;
    ControlEngine& engine = machine.engine();
    switch (key) {
    case Key::Read:
        machine.operate([&engine] { engine.read(); });
        break;
    case Key::Punch:
        if (engine.isPunchRunning())
            return QStringLiteral("%1 is punching: PUNCH does nothing during a punch")
                .arg(machine.name());
        if (engine.programMemory().isEmpty())
            return QStringLiteral("%1 has nothing to punch: the program memory is empty")
                .arg(machine.name());
        machine.operate([&engine] { engine.startPunch(); });
        break;
    case Key::Reset:
        // Ending the machine's own run presses RESET already.
        if (!machine.takeOver())
            engine.reset();
        break;
    case Key::Delete:
        machine.takeOver();
        engine.deleteProgram();
        break;
    }
    return QString();
}
