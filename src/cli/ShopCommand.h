#pragma once

#include "cli/Command.h"

#include <memory>

class ShopHttpApi;
class ShopRunner;

// kavro-cli shop CONFIG: every machine of a shop file in one process (ShopRunner); with --http
// its HTTP API and dashboard (ShopHttpApi), listening before any port opens.
class ShopCommand : public Command {
    Q_OBJECT
public:
    ShopCommand(const CliEnvironment& environment, const CliOptions& options,
                QObject* parent = nullptr);
    ~ShopCommand() override;

    void start() override;
    void interrupt() override;

private:
    // --http: listens; false (and the command finishes) when it cannot.
    bool startHttpApi();

    std::unique_ptr<ShopRunner> m_shop;
    std::unique_ptr<ShopHttpApi> m_http;
    bool m_interrupted = false; // before the shop started
};
