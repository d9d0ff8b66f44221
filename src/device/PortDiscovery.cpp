#include "device/PortDiscovery.h"

#include "engine/Panel.h"
#include "text/ExpressionEvaluator.h"
#include "device/PortNumberText.h"

#include <cmath>

namespace {

constexpr int kLowestPortNumber = 1;
constexpr int kHighestPortNumber = 255;

// The port number of a device list entry: the characters after "COM" up to the first ":",
// evaluated and rounded half to even. Nothing for an entry that is not of a COM port.
std::optional<double> DeviceNumber(const QString& deviceEntry) {
    if (!deviceEntry.startsWith(QLatin1String("COM")))
        return std::nullopt;
    const qsizetype colon = deviceEntry.indexOf(QLatin1Char(':'));
    const QString numberPart = colon < 3 ? QString() : deviceEntry.mid(3, colon - 3);
    return std::nearbyint(EvaluateExpression(numberPart));
}

// The friendly part of a device list entry: what follows its first "=", cut before its first "(".
QString FriendlyPart(const QString& deviceEntry) {
    QString part = deviceEntry.mid(deviceEntry.indexOf(QLatin1Char('=')) + 1);
    const qsizetype paren = part.indexOf(QLatin1Char('('));
    if (paren >= 0)
        part.truncate(paren);
    return part;
}

void AddPortMapEntries(Panel& panel, const QStringList& portMap) {
    for (QString name : portMap) {
        const qsizetype com = name.indexOf(QLatin1String("COM"));
        if (com >= 0)
            name.remove(com, 3);
        panel.addItem(PickList::CommPort, name + QLatin1Char('='));
    }
}

void AddFriendlyNames(Panel& panel, const QStringList& devices) {
    const QStringList entries = panel.items(PickList::CommPort);
    for (int i = 0; i < entries.size(); ++i) {
        const std::optional<int> number = PortNumberFromText(entries.at(i));
        if (!number || *number < kLowestPortNumber || *number > kHighestPortNumber)
            continue;
        for (const QString& device : devices) {
            if (DeviceNumber(device) != static_cast<double>(*number))
                continue;
            panel.setItemText(PickList::CommPort, i,
                              entries.at(i) + QStringLiteral(" (") + FriendlyPart(device) +
                                  QLatin1Char(')'));
            break;
        }
    }
}

} // namespace

void FillPortCombo(Panel& panel, const PortListProvider& provider) {
    AddPortMapEntries(panel, provider.PortMap());
    const QStringList devices = provider.GetFriendlyPortNames();
    if (!devices.isEmpty())
        AddFriendlyNames(panel, devices);
}
