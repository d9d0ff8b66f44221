#pragma once

#include "engine/ControlSettings.h"
#include "runner/FailOn.h"
#include "runner/ReceivedProgram.h"

#include <QString>
#include <QStringList>
#include <optional>

// What one command line of kavro-cli asks for, after parsing and before anything is opened.

enum class CliCommand { None, Read, Punch, Soak, Shop, Check, Dnc };

// The line end written after each line of a received program.
using CliLineEnd = LineEnd;

// The panel settings a command line names; anything it does not name comes from kavro.ini.
// The switches can only turn an option on.
struct CliSettingOverrides {
    std::optional<int> baudRate;
    std::optional<int> dataBits;
    std::optional<Parity> parity;
    std::optional<int> stopBits;
    std::optional<Handshake> handshake;
    std::optional<int> formatType; // 0 ASCII, 1 ISO, 2 EIA
    std::optional<EndCharacter> endCharacter;
    bool dripFeed = false;
    bool fastDripFeed = false;
    bool dtrAlways = false;
    bool rtsAlways = false; // "CTS/RTS Always On"
    bool secondPercent = false;
    bool emulateLineRate = false;         // --line-rate
    std::optional<ControlFamily> control; // --control

    bool operator==(const CliSettingOverrides&) const = default;
};

struct CliOptions {
    CliCommand command = CliCommand::None;
    bool help = false;    // --help: the command's help (or the general one)
    bool version = false; // --version
    bool quiet = false;   // --quiet: no progress line, no summary

    QString port;         // --port; empty: the CommPort of the settings file
    QString settingsFile; // --ini; empty: kavro.ini where the window finds it
    QString outputFile;   // read -o; empty: standard output
    CliLineEnd lineEnd = CliLineEnd::CrLf;
    bool keepPartial = false;         // read --keep-partial: a program cut short is written too
    QString programFile;              // punch FILE, check --program FILE
    QString shopFile;                 // shop CONFIG
    QString checkFile;                // soak --check REF
    QString reportFile;               // --report
    QString traceFile;                // --trace: the wire's events, a text log or CSV (.csv)
    std::optional<qint64> timeoutMs;  // --timeout
    std::optional<int> idleTimeoutMs; // --idle-timeout (0: none): a listening endpoint's host
    std::optional<int> cycles;        // soak --cycles
    std::optional<qint64> durationMs; // soak, shop --duration
    FailOn failOn;                    // --fail-on overrun,parity
    QString junitFile;                // check --junit
    QString htmlFile;                 // check --html
    bool printProgram = false;        // check --print-program
    bool lineRateOff = false;         // check --no-line-rate (check emulates the rate otherwise)
    QStringList dncArguments;         // dnc RATE [BUFFER], as typed
    double dncBlocksPerSecond = 0;    // dnc RATE
    qint64 dncBufferBytes = 0;        // dnc BUFFER (or the default)
    std::optional<quint64> seed;      // shop --seed
    int shardIndex = 0;               // shop --shard I/N: I (from 1); 0: every machine
    int shardCount = 0;               // N
    QString httpAddress;              // shop --http: the address to listen on (empty: none)
    std::optional<quint16> httpPort;  // shop --http: the TCP port (0: any free one)
    QString httpTokenFile;            // shop --http-token: the file holding the bearer token

    CliSettingOverrides settings;

    bool operator==(const CliOptions&) const = default;
};

// The name a command is typed as: "read", "punch", "soak"; empty for None.
QString CliCommandName(CliCommand command);
