#include "cli/ShopCommand.h"
#include "text/LocalFile.h"

#include "cli/ShopConfig.h"
#include "cli/ShopRunner.h"
#include "config/Settings.h"

ShopCommand::ShopCommand(const CliEnvironment& environment, const CliOptions& options,
                         QObject* parent)
    : Command(environment, options, parent) {}

ShopCommand::~ShopCommand() = default;

void ShopCommand::start() {
    // [Ports] for the machines' COM numbers comes from kavro.ini, or the file --ini names.
    const QString settingsFile = options().settingsFile.isEmpty()
                                     ? SettingsFilePath(environment().userFilesPath())
                                     : options().settingsFile;
    if (!options().settingsFile.isEmpty() && !LocalFile::isFile(options().settingsFile)) {
        finishWith(usageError(QStringLiteral("--ini: %1 is no file").arg(options().settingsFile)));
        return;
    }
    // Everything in the file is checked before any port is opened.
    QString problem;
    std::optional<ShopConfig> config = ShopConfig::load(options().shopFile, settingsFile, &problem);
    if (!config) {
        finishWith(usageError(problem));
        return;
    }
    // --shard I/N: machines I, I+N, I+2N, ... in the file's order, counted from 1. The whole
    // file was checked above, so every shard of one file refuses the same mistakes.
    if (options().shardCount > 0) {
        QList<ShopMachineConfig> shard;
        for (qsizetype i = options().shardIndex - 1; i < config->machines.size();
             i += options().shardCount)
            shard.append(config->machines.at(i));
        config->machines = shard;
    }
    m_shop = std::make_unique<ShopRunner>(environment(), std::move(*config), settingsFile);
    m_shop->setDurationMs(options().durationMs);
    m_shop->setReportFile(options().reportFile);
    m_shop->setQuiet(options().quiet);
    m_shop->setSeed(options().seed);
    connect(m_shop.get(), &ShopRunner::started, this, &Command::started);
    connect(m_shop.get(), &ShopRunner::finished, this, [this](int code) { finishWith(code); });
    if (m_interrupted)
        m_shop->interrupt();
    m_shop->start();
}

void ShopCommand::interrupt() {
    if (m_shop)
        m_shop->interrupt();
    else
        m_interrupted = true;
}
