#include "cli/CliOptions.h"

QString CliCommandName(CliCommand command) {
    switch (command) {
    case CliCommand::Read:
        return QStringLiteral("read");
    case CliCommand::Punch:
        return QStringLiteral("punch");
    case CliCommand::Soak:
        return QStringLiteral("soak");
    case CliCommand::Shop:
        return QStringLiteral("shop");
    case CliCommand::Check:
        return QStringLiteral("check");
    case CliCommand::Dnc:
        return QStringLiteral("dnc");
    case CliCommand::None:
        break;
    }
    return QString();
}
