#include "cli/ShopCommand.h"
#include "text/LocalFile.h"

#include "cli/ShopConfig.h"
#include "cli/ShopHttpApi.h"
#include "cli/ShopMachine.h"
#include "cli/ShopRunner.h"
#include "config/Settings.h"
#include "runner/ExitCode.h"

#include <QFile>

ShopCommand::ShopCommand(const CliEnvironment& environment, const CliOptions& options,
                         QObject* parent)
    : Command(environment, options, parent) {}

ShopCommand::~ShopCommand() {
    m_http.reset(); // it asks the shop for its machines
}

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
    if (options().httpPort && !startHttpApi())
        return;
    if (m_interrupted)
        m_shop->interrupt();
    m_shop->start();
}

bool ShopCommand::startHttpApi() {
    QByteArray token;
    if (!options().httpTokenFile.isEmpty()) {
        QFile file(options().httpTokenFile);
        if (!file.open(QIODevice::ReadOnly)) {
            finishWith(usageError(QStringLiteral("--http-token: cannot read %1: %2")
                                      .arg(options().httpTokenFile, file.errorString())));
            return false;
        }
        token = file.read(4096).trimmed();
        if (token.isEmpty() || token.contains(' ') || token.contains('\t') ||
            token.contains('\n') || token.contains('\r')) {
            finishWith(usageError(QStringLiteral("--http-token: %1 must hold one token: a "
                                                 "word of its own on one line")
                                      .arg(options().httpTokenFile)));
            return false;
        }
    }
    ShopRunner* shop = m_shop.get();
    m_http = std::make_unique<ShopHttpApi>([shop] { return shop->machines(); });
    m_http->setToken(token);
    QString problem;
    if (!m_http->listenOn(options().httpAddress, *options().httpPort, &problem)) {
        environment().writeErr(
            QStringLiteral("kavro-cli: --http: %1\n").arg(problem).toLocal8Bit());
        m_http.reset();
        finishWith(ExitCode::Port);
        return false;
    }
    environment().writeErr(QStringLiteral("kavro-cli: HTTP API and dashboard on %1\n")
                               .arg(m_http->url())
                               .toLocal8Bit());
    return true;
}

void ShopCommand::interrupt() {
    if (m_shop)
        m_shop->interrupt();
    else
        m_interrupted = true;
}
