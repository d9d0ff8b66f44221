#pragma once

#include "cli/CliOptions.h"
#include "config/AppIdentity.h"

#include <QString>

// kavro-cli's texts for --help (a command's own, or the general one with None), --version,
// and the hint after a usage error.
QString CliHelpText(CliCommand command);
QString CliVersionText(const AppIdentity& identity);
QString CliUsageHint(CliCommand command);
