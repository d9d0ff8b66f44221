#pragma once

#include "cli/Command.h"

#include <memory>

class ShopRunner;

// kavro-cli shop CONFIG: every machine of a shop file in one process (ShopRunner).
class ShopCommand : public Command {
    Q_OBJECT
public:
    ShopCommand(const CliEnvironment& environment, const CliOptions& options,
                QObject* parent = nullptr);
    ~ShopCommand() override;

    void start() override;
    void interrupt() override;

private:
    std::unique_ptr<ShopRunner> m_shop;
    bool m_interrupted = false; // before the shop started
};
