#include "cli/CliHelp.h"

namespace {

const char kIntro[] =
    "The tape interface of Kavro's emulated control, without its window: READ, PUNCH and the\n"
    "line check's repeat cycle on one serial port, for scripted tests of DNC hosts and cables.\n"
    "Run one instance per port; each holds its port for itself.\n";

const char kCommands[] =
    "Commands:\n"
    "  read  [-o FILE]         READ: receive a program from the host\n"
    "  punch FILE              PUNCH: send a program file to the host\n"
    "  soak  --check REF       READ again and again, checking every line against REF\n"
    "  dnc   RATE [BUFFER]     READ in DNC mode: execute the blocks as they come\n"
    "  shop  CONFIG            many controls at once, one per section of CONFIG\n"
    "  check                   try a DNC host, its cable and settings: a battery of\n"
    "                          transfers with a verdict each\n"
    "\n"
    "'kavro-cli COMMAND --help' shows a command's options.\n";

const char kRead[] =
    "Usage: kavro-cli read [options] [-o FILE]\n"
    "\n"
    "Opens the port, applies the settings and sends the handshake's start signal (DC1 with\n"
    "Xon/Xoff, RTS on with CTS/RTS), then receives until the program ends: at DC4 with end\n"
    "character 20, at the second line holding % with --second-percent. An idle --timeout, or\n"
    "Ctrl-C / SIGTERM, ends it with RESET. The program memory is then written as received\n"
    "(Latin-1, nothing trimmed, TABs as four spaces; an unfinished last line without a line\n"
    "end) to FILE or to standard output. A file (or a new name) is replaced in one step; a\n"
    "FIFO, a character device such as /dev/null, or /dev/fd/N is written in place; a folder\n"
    "or anything else is refused before the port opens (exit 2), as are a folder that cannot\n"
    "be written and a name too long. Nothing received: nothing is written. A program cut\n"
    "short (Ctrl-C, --timeout, a lost port) is written only with --keep-partial; otherwise\n"
    "FILE is left as it was. If FILE cannot be written after the transfer (a full disk),\n"
    "the program goes to a new file in $XDG_STATE_HOME/kavro (else ~/.local/state/kavro,\n"
    "else the temporary folder), named in the message and the report; exit 1.\n"
    "\n"
    "  -o, --output FILE|-     where the program goes (default, and -: standard output)\n"
    "  --eol crlf|lf           line end after each line (default: crlf)\n"
    "  --keep-partial          write a program cut short too\n"
    "  --timeout S             RESET when no byte came for S seconds (counted from READ)\n";

const char kPunch[] =
    "Usage: kavro-cli punch FILE [options]\n"
    "\n"
    "Loads FILE as the window loads a program file (Latin-1 unless a byte-order mark says\n"
    "otherwise), opens the port and punches it line by line, each line ended by CR LF in the\n"
    "tape code, paced by the handshake, then the end character (DC4 after a 1 s pause).\n"
    "\n"
    "  --timeout S             RESET when the punch has not ended after S seconds (exit 4)\n";

const char kSoak[] =
    "Usage: kavro-cli soak --check REF [--cycles N | --duration T] [options]\n"
    "\n"
    "An unattended endurance test of a host and its cable: takes REF as the reference text,\n"
    "ticks the line check and presses READ. Every line received is compared with REF; after\n"
    "each received program the control runs DELETE and READ again 2 s later. Counts cycles\n"
    "and mismatches, and stops after N cycles, after T (90s, 15m, 2h, 1h30m) with RESET, or\n"
    "at Ctrl-C / SIGTERM (without --cycles and --duration that is the normal end).\n"
    "\n"
    "  --check REF             the program the host sends (required)\n"
    "  --cycles N              stop after N received programs\n"
    "  --duration T            stop after the time T\n"
    "  --timeout S             RESET when a cycle gets no byte for S seconds (exit 4)\n";

const char kDnc[] =
    "Usage: kavro-cli dnc RATE [BUFFER] [options]\n"
    "\n"
    "READ in DNC mode, as a control runs a program straight from the host: each block goes\n"
    "into an input buffer of BUFFER bytes (default 4096) and is executed at RATE blocks per\n"
    "second (0.1 to 1000); nothing is stored. At three quarters full the control holds the\n"
    "host (DC3, or RTS off with CTS/RTS), at one quarter it lets it go on (DC1, RTS on). Once\n"
    "the program has ended the blocks left are executed. The summary and the report tell the\n"
    "blocks executed and the starvation: how long, how often and at most how long the buffer\n"
    "was empty before the program ended (the host did not keep up).\n"
    "\n"
    "  --timeout S             RESET when no byte came for S seconds (counted from READ)\n";

const char kShop[] =
    "Usage: kavro-cli shop CONFIG [--report FILE.json] [--duration T] [--ini FILE] [-q]\n"
    "                             [--http [ADDR:]PORT [--http-token FILE]]\n"
    "\n"
    "A whole shop in one process: one emulated control per section of CONFIG, each on a port\n"
    "of its own, all running at once until Ctrl-C / SIGTERM, until --duration T (90s, 15m,\n"
    "2h), or until every machine has finished (punches done, ports failed). Then every\n"
    "control gets RESET (the hosts see DC4 DC3, or DC3 and RTS off, as the handshake says)\n"
    "and the report is written. Exit 0 when no machine failed, 3 when a port could not be\n"
    "opened or was lost, or a network host left a transfer or lost bytes, otherwise 1 (a\n"
    "mismatch, a punch or program cut short, a program that could not be written).\n"
    "\n"
    "CONFIG holds one section per machine; the section's name is the machine's:\n"
    "  [mill-1]\n"
    "  Port=/dev/ttyUSB0       the port, as --port takes it (N, COMn, a device path or a\n"
    "                          network port)\n"
    "  IdleTimeout=S           a listening network port: as --idle-timeout\n"
    "  Action=read             read, punch or soak (or Script=, below)\n"
    "  Folder=/srv/in          read: each received program goes to FOLDER/mill-1-N.nc\n"
    "                          (N from 1), then READ again\n"
    "  File=part.nc            punch: the program to PUNCH, once\n"
    "  Reference=part.nc       soak: the line check's reference, repeat cycle as in soak\n"
    "  FailOn=overrun,parity   the machine fails (exit 1) on overruns over OverrunLimit\n"
    "                          and/or on parity errors (as --fail-on)\n"
    "  BaudRate=9600           and any setting of kavro.ini's [Kavro] section: BaudRate,\n"
    "                          Handshake, DataBits, Parity, StopBits, EndChar, FormatType,\n"
    "                          CTSAlways, DTRAlways, SecondPercent, MaxProgramMB,\n"
    "                          OverrunLimit, PunchIgnoresHost, EmulateLineRate (left\n"
    "                          out: as in a new kavro.ini)\n"
    "  Script=read; wait 0.2; punch part.nc\n"
    "                          steps, in order: read, punch FILE, soak, dnc RATE [BUFFER],\n"
    "                          reset, delete, wait T, wait A..B, unplug T, power-off T,\n"
    "                          repeat, repeat N (times in seconds; see the README)\n"
    "A missing Port or Action, an unknown key or value, a step that is no step, two machines on one port, a Folder\n"
    "that cannot be written or a file that cannot be read is a usage error naming the\n"
    "section and key; no port is opened. A machine's file names are never followed through\n"
    "a symbolic link: a program that cannot be written goes to a fallback file as with\n"
    "read -o, named in the event and the report, and the machine has failed.\n"
    "\n"
    "  --report FILE.json      one object per machine: settings, port, bytes and lines each\n"
    "                          way, programs written, soak cycles and mismatches, the wire's\n"
    "                          measurements, end and exit code\n"
    "  --duration T            stop every machine after the time T\n"
    "  --http [ADDR:]PORT      serve the HTTP API and the dashboard (http://ADDR:PORT/) on\n"
    "                          127.0.0.1, or on ADDR; PORT 0 takes any free one and says\n"
    "                          which on standard error\n"
    "  --http-token FILE       every request must carry the token in FILE as\n"
    "                          'Authorization: Bearer TOKEN' (needed when ADDR is not local);\n"
    "                          a browser opens http://ADDR:PORT/?token=TOKEN once\n"
    "  --ini FILE              read [Ports] (COM numbers) from FILE instead of kavro.ini\n"
    "  --seed N                the times of wait A..B steps from N: a run repeats exactly\n"
    "  --shard I/N             run only machines I, I+N, I+2N, ... of CONFIG (from 1), e.g.\n"
    "                          one process per core; the whole file is checked all the same\n"
    "  -q, --quiet             nothing on standard output (errors still show)\n"
    "  -h, --help              this text\n"
    "\n"
    "On a terminal, standard output shows a table of the machines (state, lines, rate,\n"
    "mismatches, overruns), redrawn four times a second; otherwise one line per event\n"
    "(program received, punch finished, mismatch, port lost) and the table once at the end.\n";

const char kCheck[] =
    "Usage: kavro-cli check [--program FILE] [--junit FILE] [--html FILE] [options]\n"
    "       kavro-cli check --print-program > FILE\n"
    "\n"
    "Tells whether a DNC host, its cable and its settings work with this control. The host\n"
    "must answer on its own: send its program at each DC1 and receive what the control\n"
    "punches. Kavro plays the control and runs, one after another:\n"
    "  1 READ               the program arrives byte-exact\n"
    "  2 READ with holds    drip-feed holds and a block hold: the characters after each DC3\n"
    "                       (RTS off) stay within OverrunLimit; the reaction to DC1 is timed\n"
    "  3 RESET during READ  the host stops within the tolerance and answers the next READ\n"
    "  4 PUNCH              the punch completes, the host's own holds are obeyed and timed,\n"
    "                       and the host answers READ and pauses at DC3 afterwards (what\n"
    "                       it stored only the host can show: the punch is judged by its\n"
    "                       handshake)\n"
    "  5 Line settings      what came at the first READ: nothing (a dead line), garbled\n"
    "                       characters (another rate) or the 8th bit set (another frame)\n"
    "  6 Modem lines        CTS and DSR as the handshake needs them (skipped on a pty)\n"
    "Each gets pass, FAIL or skip, a figure and the likely cause in plain words. The line\n"
    "rate is emulated (EmulateLineRate) so that overruns and reactions mean on a pty what\n"
    "they mean on a UART. The whole check takes about three times the program's time on\n"
    "the line and 10 s more.\n"
    "\n"
    "  --program FILE          the program the host sends (default: the built-in one of\n"
    "                          300 lines; --print-program writes it for the host)\n"
    "  --print-program         write the built-in program to standard output\n"
    "  --junit FILE            a JUnit XML report (one test case per test)\n"
    "  --html FILE             one self-contained page: the verdicts and a timeline chart\n"
    "                          per test (bytes each way, holds, overruns)\n"
    "  --no-line-rate          do not emulate the line rate\n"
    "\n"
    "The table goes to standard output. Exit 0 when every test passed, 1 when one failed,\n"
    "2 on bad usage, 3 when the port could not be opened or was lost.\n";

const char kCommon[] =
    "Port and settings (defaults from kavro.ini, found as the window finds it):\n"
    "  --port N|COMn|PATH|NET  the port: a COM number (through [Ports] and the Linux\n"
    "                          numbering), a device path, or a network port:\n"
    "                          tcp-listen:[ADDR:]PORT, tcp:HOST:PORT,\n"
    "                          rfc2217-listen:[ADDR:]PORT, rfc2217:HOST:PORT\n"
    "                          (default: the file's CommPort)\n"
    "  --idle-timeout S        a listening network port: a host silent for S seconds\n"
    "                          gives way to the next one (default 0: never)\n"
    "  --ini FILE              read the defaults and [Ports] from FILE instead\n"
    "  --baud B                1200 2400 4800 9600 14400 19200 38400 115200\n"
    "  --data-bits 7|8\n"
    "  --parity even|odd|none\n"
    "  --stop-bits 1|2\n"
    "  --handshake xon|rts|none\n"
    "  --code ascii|iso|eia    the tape code\n"
    "  --end 3|4|20            the end character: ETX, EOT or DC4 (#20)\n"
    "  --drip-feed [fast]      hold and release the host every 1 s (fast: 0.25 s)\n"
    "  --dtr-always            DTR/DSR Always On\n"
    "  --rts-always            CTS/RTS Always On\n"
    "  --second-percent        Stop on Second %\n"
    "  --line-rate             on a pty or network port, send and receive no faster than\n"
    "                          the baud rate and frame allow, as a cable would (a real\n"
    "                          serial port paces itself)\n"
    "  --control NAME          the control played: panel (the plain reader/punch, default),\n"
    "                          fanuc, heidenhain or sinumerik (their reader/punch\n"
    "                          interfaces; see docs/controls.md); the control's alarm\n"
    "                          ends the run with exit code 1\n"
    "\n"
    "\n";

const char kOutput[] =
    "Output:\n"
    "  --report FILE.json      what happened: settings, port, bytes and lines each way,\n"
    "                          duration and rate (the transfer's own: first data byte to\n"
    "                          last), signals sent, end, exit code, cycles,\n"
    "                          and the wire's measurements (overruns after DC3, the host's\n"
    "                          reaction times, parity errors, idle gaps)\n"
    "  --fail-on overrun,parity  exit 1 when a hold was overrun beyond OverrunLimit, and/or\n"
    "                          on parity errors (the summary names parity errors always)\n"
    "  --trace FILE            every byte and line change with its time, as it happens: a\n"
    "                          text log, or CSV of events when FILE ends in .csv\n"
    "  -q, --quiet             no progress line and no summary (errors still show)\n"
    "  -h, --help              this text\n"
    "  --version               the program's version\n"
    "\n"
    "On a terminal, standard error shows one progress line; otherwise only errors and a\n"
    "one-line summary go there.\n"
    "\n"
    "On a network port nothing is written while no host is there: PUNCH waits for one, and\n"
    "READ sends its DC1 when one connects (\"waiting for a host on ADDRESS\" on standard\n"
    "error; --timeout counts the wait). A host that leaves a punch, or a READ it had begun,\n"
    "fails the transfer (exit 3); so do punched bytes that never reached the host (\"lost\"\n"
    "in the report). The line a leaving host cut off is marked (CUT OFF: THE HOST LEFT).\n";

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  done\n"
    "  1  check mismatches, or a program that did not end as asked (e.g. Ctrl-C)\n"
    "  2  bad usage\n"
    "  3  the port could not be opened, or was lost; a network host left before the\n"
    "     transfer's end, or written bytes never reached it\n"
    "  4  timed out\n";

} // namespace

QString CliHelpText(CliCommand command) {
    QString text;
    switch (command) {
    case CliCommand::Read:
        text = QString::fromLatin1(kRead);
        break;
    case CliCommand::Punch:
        text = QString::fromLatin1(kPunch);
        break;
    case CliCommand::Soak:
        text = QString::fromLatin1(kSoak);
        break;
    case CliCommand::Dnc:
        text = QString::fromLatin1(kDnc);
        break;
    case CliCommand::Shop:
        return QString::fromLatin1(kShop) + QLatin1Char('\n') + QString::fromLatin1(kExitCodes);
    case CliCommand::Check:
        return QString::fromLatin1(kCheck) + QLatin1Char('\n') + QString::fromLatin1(kCommon) +
               QStringLiteral("  -q, --quiet             only the verdicts' last line\n"
                              "  -h, --help              this text\n");
    case CliCommand::None:
        text = QStringLiteral("Usage: kavro-cli COMMAND [options]\n\n") +
               QString::fromLatin1(kIntro) + QLatin1Char('\n') + QString::fromLatin1(kCommands);
        break;
    }
    return text + QLatin1Char('\n') + QString::fromLatin1(kCommon) + QString::fromLatin1(kOutput) +
           QLatin1Char('\n') + QString::fromLatin1(kExitCodes);
}

QString CliVersionText(const AppIdentity& identity) {
    return QStringLiteral("kavro-cli %1 (%2)\n%3\n")
        .arg(identity.ProgramVersion, identity.FileDescription, identity.Copyright);
}

QString CliUsageHint(CliCommand command) {
    const QString name = CliCommandName(command);
    return name.isEmpty() ? QStringLiteral("Try 'kavro-cli --help'.")
                          : QStringLiteral("Try 'kavro-cli %1 --help'.").arg(name);
}
