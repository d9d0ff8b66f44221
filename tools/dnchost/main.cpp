// kavro-dnchost: a DNC host on a serial device or a pty, to try Kavro without a machine.

#include "DncBlockHost.h"
#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "tape/TapeCodes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

DncHost* g_host = nullptr;
DncBlockHost* g_blockHost = nullptr;

void onSignal(int) {
    if (g_host)
        g_host->requestStop();
    if (g_blockHost)
        g_blockHost->requestStop();
}

const char* const kUsage =
    "usage: kavro-dnchost (--device PATH | --pty [--link PATH] | --tcp HOST:PORT [--rfc2217]\n"
    "                      | --tcp-listen [ADDR:]PORT) [options]\n"
    "  --device PATH      the serial device (or pty slave) cabled to Kavro\n"
    "  --tcp HOST:PORT    connect to Kavro's network port (tcp-listen: or rfc2217-listen:)\n"
    "  --rfc2217          with --tcp: speak Telnet with the COM port option (RFC 2217): ask for\n"
    "                     --baud (default 9600) 8N1, raise RTS and DTR, take CTS from the\n"
    "                     access server's modem state\n"
    "  --tcp-listen [ADDR:]PORT  wait for Kavro's tcp: port to connect (ADDR 127.0.0.1 unless\n"
    "                     given; PORT 0: any free port, printed on stdout)\n"
    "  --pty              create a pty pair; its slave path is printed on stdout for Kavro\n"
    "  --link PATH        with --pty: also make PATH a symbolic link to the slave\n"
    "  --baud N           set the device's rate (1200 ... 115200); 8N1 in every case\n"
    "  --send FILE        send the program FILE\n"
    "  --receive FILE     receive a program into FILE (after --send, if both are given)\n"
    "  --code ascii|iso|eia   tape code of both directions (default ascii)\n"
    "  --eol crlf|lf|keep line end of each sent line (default crlf; lf for eia)\n"
    "  --wait-dc1         send nothing before Kavro's DC1 (READ in Xon/Xoff mode)\n"
    "  --cts              hold while CTS is off (devices with modem lines)\n"
    "  --delay-ms N       pause before sending\n"
    "  --line-delay-ms N  pause after each sent line\n"
    "  --send-end         send the end character after the program, in the tape code\n"
    "                     (in EIA only DC4 has a code)\n"
    "  --end-char 3|4|20  end character: ETX, EOT or DC4 (default 20)\n"
    "  --idle-ms N        end receiving N ms after the last byte (default: wait for the end\n"
    "                     character)\n"
    "  --raw              store received bytes as they came (default: decoded text)\n"
    "  --linger-ms N      after sending, keep tracing Kavro's signals N ms (default 300)\n"
    "  --timeout-ms N     give up after N ms in each direction\n"
    "  --hold-limit-ms N  while sending, a hold (DC3, or CTS off with --cts) that lasts N ms\n"
    "                     without DC1 (CTS on) means the control stopped (default 10000;\n"
    "                     0: wait for DC1 however long)\n"
    "While sending, the host stops for good when the control says stop: a DC4 once the sending\n"
    "has begun (RESET sends DC4 DC3 with Xon/Xoff), or a hold beyond --hold-limit-ms (RESET's\n"
    "DC3, or RTS off, with the other handshakes). It then reports the lines and bytes that left\n"
    "it (on a serial device what its driver still held is thrown away) and exits with 1.\n"
    "A host that misbehaves, to test the control's measurements and alarms:\n"
    "  --overrun N        after a DC3, send N more characters before holding\n"
    "  --react-ms T       act on DC1, DC3, DC4 and CTS only T ms after they came\n"
    "  --ignore-dc3       go on sending whatever DC3 says\n"
    "  --pause-punch-at N while receiving, send DC3 once N bytes have come ...\n"
    "  --pause-ms T       ... and DC1 T ms later (default 1000)\n"
    "The host side of a control family (Kavro's Control=):\n"
    "  --control fanuc    ISO (unless --code), LF ends a block, wait for DC1; the program's\n"
    "                     closing % ends it (no end character); receive until DC4\n"
    "  --control heidenhain  wait for DC1, CR LF, ETX after the program; receive until EOT\n"
    "  --control sinumerik   the tape format's %_N_<name>_MPF and ;$PATH=/_N_MPF_DIR lines\n"
    "                     first (unless the file has them), 1A (EndOfTransfer) after it;\n"
    "                     receive until 1A\n"
    "  --name NAME        sinumerik: the program name (default: the file's base name)\n"
    "  --blockwise        heidenhain: the blockwise protocol with block check characters\n"
    "  --bcc-not-control  blockwise: a blank before ETB where the BCC would be below 20h\n"
    "  --odd-block N      fanuc: put the block G4 (odd length: TV check) after line N (from 0)\n"
    "  --wrong-bcc N[:K]  blockwise send: data block N (from 0) goes with a wrong BCC K times\n"
    "  --nak-block N[:K]  blockwise receive: answer data block N (from 0) NAK K times\n"
    "  --late-ack-ms T    blockwise: answer ACK T ms late ...\n"
    "  --late-ack-from N  ... from answer N on (0: the header, N: data block N-1; default 0)\n"
    "  --error-text TEXT  blockwise send: send SOH TEXT ETB BCC instead of data block ...\n"
    "  --error-at N       ... N (default 0)\n"
    "A host that answers on its own (as kavro-cli check expects):\n"
    "  --serve            until stopped: send the --send FILE at each DC1, and receive what\n"
    "                     the control punches (into the --receive FILE, if given, each time)\n"
    "                     until the end character or --idle-ms; --pause-punch-at holds each\n"
    "                     punch once; --timeout-ms ends it after that long with nothing to do\n"
    "A model of a host set to another rate or frame than the control (on a pty, which has\n"
    "no rate of its own):\n"
    "  --pace BAUD,FRAME  on a pty: write no faster than a UART at BAUD and FRAME sends,\n"
    "                     at most 2 characters ahead of the line, as on a cable (unpaced,\n"
    "                     a host on a pty writes thousands of bytes ahead)\n"
    "  --as-line BAUD,FRAME       the host's UART, e.g. 4800,8N1 (paces as --pace) ...\n"
    "  --control-line BAUD,FRAME  ... and the control's, e.g. 9600,7E2: what the host writes\n"
    "                     reaches the control as a UART at the control's settings would hand\n"
    "                     it over with parity checking off (as Kavro reads): wrong rates give\n"
    "                     garbled characters and NULs, a parity bit read as data sets the 8th\n"
    "                     bit; a model (no drift, no noise), not a UART\n"
    "Every control byte seen is traced on stderr, e.g. '+0.512s <- DC3'.\n";

int numberArg(const std::string& option, const char* text);

struct Options {
    std::string device;
    std::string tcpHost;
    int tcpPort = -1;
    bool rfc2217 = false;
    std::string listenAddress;
    int listenPort = -1;
    bool pty = false;
    std::string link;
    int baud = 0;
    std::string sendFile;
    std::string receiveFile;
    int code = 0;
    std::string eol;
    bool waitDc1 = false;
    bool cts = false;
    int delayMs = 0;
    int lineDelayMs = 0;
    bool sendEnd = false;
    unsigned char endChar = 0x14;
    int idleMs = 0;
    bool raw = false;
    int lingerMs = 300;
    int timeoutMs = 0;
    int holdLimitMs = DncSendOptions::kDefaultHoldLimitMs;
    int overrun = 0;
    int reactMs = 0;
    bool ignoreDc3 = false;
    int pausePunchAt = -1;
    int pauseMs = 1000;
    bool codeGiven = false;
    std::string control; // "", "fanuc", "heidenhain", "sinumerik"
    std::string name;
    bool blockwise = false;
    int oddBlock = -1;
    DncBlockOptions block;
    bool serve = false;
    std::optional<DncFrame> asLine;
    std::optional<DncFrame> pace;
    std::optional<DncFrame> controlLine;
};

// "N" or "N:K".
void numberPair(const std::string& option, const std::string& text, int& first, int& second) {
    const size_t colon = text.find(':');
    first = numberArg(option, text.substr(0, colon).c_str());
    if (colon != std::string::npos)
        second = numberArg(option, text.substr(colon + 1).c_str());
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kavro-dnchost: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

int numberArg(const std::string& option, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 100000000)
        usageError(option + " wants a number, not '" + text + "'");
    return static_cast<int>(value);
}

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usageError(arg + " wants a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--device") {
            o.device = value();
        } else if (arg == "--tcp" || arg == "--tcp-listen") {
            const std::string text = value();
            const size_t colon = text.rfind(':');
            std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
            const int portNumber = numberArg(arg, portText.c_str());
            if (portNumber > 65535 || (arg == "--tcp" && (host.empty() || portNumber == 0)))
                usageError(arg + (arg == "--tcp" ? " wants HOST:PORT" : " wants [ADDR:]PORT"));
            if (arg == "--tcp") {
                o.tcpHost = host;
                o.tcpPort = portNumber;
            } else {
                o.listenAddress = host.empty() ? "127.0.0.1" : host;
                o.listenPort = portNumber;
            }
        } else if (arg == "--rfc2217") {
            o.rfc2217 = true;
        } else if (arg == "--pty") {
            o.pty = true;
        } else if (arg == "--link") {
            o.link = value();
        } else if (arg == "--baud") {
            o.baud = numberArg(arg, value());
            if (!DncPort::baudSupported(o.baud))
                usageError("unsupported baud rate");
        } else if (arg == "--send") {
            o.sendFile = value();
        } else if (arg == "--receive") {
            o.receiveFile = value();
        } else if (arg == "--code") {
            const std::string code = value();
            o.codeGiven = true;
            if (code == "ascii")
                o.code = 0;
            else if (code == "iso")
                o.code = 1;
            else if (code == "eia")
                o.code = 2;
            else
                usageError("--code is ascii, iso or eia");
        } else if (arg == "--eol") {
            o.eol = value();
            if (o.eol != "crlf" && o.eol != "lf" && o.eol != "keep")
                usageError("--eol is crlf, lf or keep");
        } else if (arg == "--wait-dc1") {
            o.waitDc1 = true;
        } else if (arg == "--cts") {
            o.cts = true;
        } else if (arg == "--delay-ms") {
            o.delayMs = numberArg(arg, value());
        } else if (arg == "--line-delay-ms") {
            o.lineDelayMs = numberArg(arg, value());
        } else if (arg == "--send-end") {
            o.sendEnd = true;
        } else if (arg == "--end-char") {
            const int end = numberArg(arg, value());
            if (end != 3 && end != 4 && end != 20)
                usageError("--end-char is 3, 4 or 20");
            o.endChar = static_cast<unsigned char>(end);
        } else if (arg == "--idle-ms") {
            o.idleMs = numberArg(arg, value());
        } else if (arg == "--raw") {
            o.raw = true;
        } else if (arg == "--linger-ms") {
            o.lingerMs = numberArg(arg, value());
        } else if (arg == "--timeout-ms") {
            o.timeoutMs = numberArg(arg, value());
        } else if (arg == "--hold-limit-ms") {
            o.holdLimitMs = numberArg(arg, value());
        } else if (arg == "--overrun") {
            o.overrun = numberArg(arg, value());
        } else if (arg == "--react-ms") {
            o.reactMs = numberArg(arg, value());
        } else if (arg == "--ignore-dc3") {
            o.ignoreDc3 = true;
        } else if (arg == "--pause-punch-at") {
            o.pausePunchAt = numberArg(arg, value());
        } else if (arg == "--pause-ms") {
            o.pauseMs = numberArg(arg, value());
        } else if (arg == "--control") {
            o.control = value();
            if (o.control != "fanuc" && o.control != "heidenhain" && o.control != "sinumerik")
                usageError("--control is fanuc, heidenhain or sinumerik");
        } else if (arg == "--name") {
            o.name = value();
        } else if (arg == "--blockwise") {
            o.blockwise = true;
        } else if (arg == "--bcc-not-control") {
            o.block.bccNotControl = true;
        } else if (arg == "--odd-block") {
            o.oddBlock = numberArg(arg, value());
        } else if (arg == "--wrong-bcc") {
            numberPair(arg, value(), o.block.wrongBccBlock, o.block.wrongBccTimes);
        } else if (arg == "--nak-block") {
            numberPair(arg, value(), o.block.nakBlock, o.block.nakTimes);
        } else if (arg == "--late-ack-ms") {
            o.block.lateAckMs = numberArg(arg, value());
            if (o.block.lateAckFrom < 0)
                o.block.lateAckFrom = 0;
        } else if (arg == "--late-ack-from") {
            o.block.lateAckFrom = numberArg(arg, value());
        } else if (arg == "--error-text") {
            o.block.errorText = value();
            if (o.block.errorAtBlock < 0)
                o.block.errorAtBlock = 0;
        } else if (arg == "--error-at") {
            o.block.errorAtBlock = numberArg(arg, value());
        } else if (arg == "--serve") {
            o.serve = true;
        } else if (arg == "--as-line" || arg == "--control-line" || arg == "--pace") {
            const std::string text = value();
            const std::optional<DncFrame> frame = DncFrame::parse(text);
            if (!frame)
                usageError(arg + " wants BAUD,FRAME such as 9600,7E2, not '" + text + "'");
            (arg == "--as-line" ? o.asLine : arg == "--pace" ? o.pace : o.controlLine) = frame;
        } else {
            usageError("unknown option " + arg);
        }
    }
    const int lines =
        int(o.pty) + int(!o.device.empty()) + int(o.tcpPort >= 0) + int(o.listenPort >= 0);
    if (lines != 1)
        usageError("give one of --device PATH, --pty, --tcp HOST:PORT or --tcp-listen PORT");
    if (o.rfc2217 && o.tcpPort < 0)
        usageError("--rfc2217 goes with --tcp");
    if (!o.link.empty() && !o.pty)
        usageError("--link goes with --pty");
    if (o.sendFile.empty() && o.receiveFile.empty() && !o.pty && o.tcpPort < 0 && o.listenPort < 0)
        usageError("nothing to do: give --send FILE and/or --receive FILE");
    if (o.pausePunchAt >= 0 && o.receiveFile.empty() && !o.serve)
        usageError("--pause-punch-at goes with --receive or --serve");
    if (o.serve && o.sendFile.empty())
        usageError("--serve wants the program to send: --send FILE");
    if (o.asLine.has_value() != o.controlLine.has_value())
        usageError("--as-line and --control-line go together");
    if ((o.asLine || o.pace) && (o.tcpPort >= 0 || o.listenPort >= 0))
        usageError("--as-line and --pace model a serial line: use them with --pty or --device");
    if (o.blockwise && o.control != "heidenhain")
        usageError("--blockwise goes with --control heidenhain");
    if (o.oddBlock >= 0 && o.control != "fanuc")
        usageError("--odd-block goes with --control fanuc");
    // A family's host: its tape code, line end, start and end characters.
    if (o.control == "fanuc") {
        if (!o.codeGiven)
            o.code = 1;
        if (o.eol.empty())
            o.eol = "lf";
        o.waitDc1 = true;
        o.sendEnd = false;
        o.endChar = 0x14;
    } else if (o.control == "heidenhain") {
        o.code = 0;
        o.waitDc1 = true;
        o.sendEnd = true;
        o.endChar = 0x03; // sent after the program; receiving ends at EOT (below)
    } else if (o.control == "sinumerik") {
        o.code = 0;
        o.sendEnd = true;
        o.endChar = 0x1A;
    }
    if (o.timeoutMs > 0)
        o.block.timeoutMs = o.timeoutMs;
    else
        o.block.timeoutMs = 24 * 3600 * 1000;
    return o;
}

DncLineEnd lineEndOf(const Options& o) {
    if (o.eol == "keep")
        return DncLineEnd::Keep;
    if (o.eol == "lf" || (o.eol.empty() && o.code == 2))
        return DncLineEnd::Lf;
    return DncLineEnd::CrLf;
}

const char* outcomeText(DncOutcome outcome) {
    switch (outcome) {
    case DncOutcome::Sent:
        return "sent";
    case DncOutcome::EndCharacter:
        return "end character";
    case DncOutcome::Idle:
        return "idle time-out";
    case DncOutcome::Stopped:
        return "stopped";
    case DncOutcome::StoppedByControl:
        return "stopped by the control";
    case DncOutcome::TimedOut:
        return "timed out";
    case DncOutcome::LineLost:
        return "line lost";
    }
    return "?";
}

void printTrace(double seconds, DncHost::Direction direction, unsigned char byte) {
    std::fprintf(stderr, "+%.3fs %s %s\n", seconds,
                 direction == DncHost::Direction::FromPeer ? "<-" : "->",
                 ControlByteName(byte).c_str());
}

// The file as the family's host sends it: SINUMERIK's header lines first, FANUC's odd block.
QByteArray familyFile(QByteArray bytes, const Options& o) {
    if (o.control == "sinumerik" && !bytes.startsWith("%_N_")) {
        const QByteArray name = o.name.empty()
                                    ? QFileInfo(QString::fromLocal8Bit(o.sendFile.c_str()))
                                          .completeBaseName()
                                          .toLatin1()
                                    : QByteArray(o.name.c_str());
        bytes.prepend("%_N_" + name + "_MPF\n;$PATH=/_N_MPF_DIR\n");
    }
    if (o.oddBlock >= 0)
        bytes = WithOddBlock(bytes, o.oddBlock);
    return bytes;
}

std::vector<QByteArray> blockLines(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line);
    }
    if (!lines.empty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

int sendBlockwise(DncBlockHost& host, const std::vector<QByteArray>& lines, const Options& o) {
    std::fprintf(stderr, "waiting for the header (press READ in Kavro)\n");
    const DncBlockOutcome outcome = host.send(lines, o.block);
    std::fprintf(stderr, "%s: %zu blocks, %d sent again (%s)\n", o.sendFile.c_str(), lines.size(),
                 host.blocksRepeated(),
                 outcome == DncBlockOutcome::Done            ? "done"
                 : outcome == DncBlockOutcome::AbortedByPeer ? "aborted by the control (EOT)"
                 : outcome == DncBlockOutcome::Stopped       ? "stopped"
                 : outcome == DncBlockOutcome::LineLost      ? "line lost"
                                                             : "timed out");
    return outcome == DncBlockOutcome::Done ? 0 : 1;
}

int receiveBlockwise(DncBlockHost& host, const Options& o) {
    std::fprintf(stderr, "receiving into %s (press PUNCH in Kavro)\n", o.receiveFile.c_str());
    std::vector<QByteArray> lines;
    const DncBlockOutcome outcome = host.receive(lines, o.block);
    QByteArray contents;
    for (const QByteArray& line : lines)
        contents += line + "\r\n";
    QFile file(QString::fromLocal8Bit(o.receiveFile.c_str()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents) != contents.size()) {
        std::fprintf(stderr, "kavro-dnchost: cannot write %s\n", o.receiveFile.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %zu blocks received, %d with a wrong BCC (%s)\n",
                 o.receiveFile.c_str(), lines.size(), host.badBlocks(),
                 outcome == DncBlockOutcome::Done ? "done" : "not done");
    return outcome == DncBlockOutcome::Done ? 0 : 1;
}

int sendFile(DncHost& host, DncBlockHost& blockHost, const Options& o) {
    QFile file(QString::fromLocal8Bit(o.sendFile.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kavro-dnchost: cannot read %s\n", o.sendFile.c_str());
        return 1;
    }
    const QByteArray bytes = familyFile(file.readAll(), o);
    if (o.blockwise)
        return sendBlockwise(blockHost, blockLines(bytes), o);
    const auto lines = PrepareProgram(bytes, lineEndOf(o), o.code);
    DncSendOptions send;
    send.waitForDc1 = o.waitDc1;
    send.delayMs = o.delayMs;
    send.lineDelayMs = o.lineDelayMs;
    send.honourCts = o.cts;
    if (o.sendEnd) {
        // Kavro decodes every byte it receives, the end character included.
        const QByteArray end = EncodeTapeText(QByteArray(1, static_cast<char>(o.endChar)), o.code);
        send.endChar = static_cast<unsigned char>(end.at(0));
    }
    send.lingerMs = o.lingerMs;
    send.timeoutMs = o.timeoutMs;
    send.overrunChars = o.overrun;
    send.reactMs = o.reactMs;
    send.ignoreDc3 = o.ignoreDc3;
    send.holdLimitMs = o.holdLimitMs;
    if (o.waitDc1)
        std::fprintf(stderr, "waiting for DC1 (press READ in Kavro)\n");
    const DncOutcome outcome = host.send(lines, send);
    const std::string why = outcome == DncOutcome::StoppedByControl
                                ? std::string(outcomeText(outcome)) + ": " + host.stopReason()
                                : std::string(outcomeText(outcome));
    std::fprintf(stderr, "%s: %lld of %zu lines, %lld bytes sent (%s)\n", o.sendFile.c_str(),
                 static_cast<long long>(host.linesSent()), lines.size(),
                 static_cast<long long>(host.bytesSent()), why.c_str());
    return outcome == DncOutcome::Sent ? 0 : 1;
}

int receiveFile(DncHost& host, DncBlockHost& blockHost, const Options& o) {
    if (o.blockwise)
        return receiveBlockwise(blockHost, o);
    DncReceiveOptions receive;
    receive.endChars = {o.control == "heidenhain" ? static_cast<unsigned char>(0x04) : o.endChar};
    receive.idleMs = o.idleMs;
    receive.timeoutMs = o.timeoutMs;
    receive.code = o.code;
    if (o.pausePunchAt >= 0) {
        receive.pauseAtBytes = o.pausePunchAt;
        receive.pauseMs = o.pauseMs;
    }
    std::fprintf(stderr, "receiving into %s (press PUNCH in Kavro)\n", o.receiveFile.c_str());
    QByteArray bytes;
    const DncOutcome outcome = host.receive(bytes, receive);
    const QByteArray contents = o.raw ? bytes : DecodeReceived(bytes, o.code);
    QFile file(QString::fromLocal8Bit(o.receiveFile.c_str()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents) != contents.size()) {
        std::fprintf(stderr, "kavro-dnchost: cannot write %s\n", o.receiveFile.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %lld bytes received (%s)\n", o.receiveFile.c_str(),
                 static_cast<long long>(bytes.size()), outcomeText(outcome));
    if (host.bytesAfterPause() >= 0)
        std::fprintf(stderr, "%lld bytes came after the DC3 (until the DC1)\n",
                     static_cast<long long>(host.bytesAfterPause()));
    return outcome == DncOutcome::EndCharacter || outcome == DncOutcome::Idle ? 0 : 1;
}

int serveProgram(DncHost& host, const Options& o) {
    QFile file(QString::fromLocal8Bit(o.sendFile.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kavro-dnchost: cannot read %s\n", o.sendFile.c_str());
        return 1;
    }
    const auto lines = PrepareProgram(file.readAll(), lineEndOf(o), o.code);
    DncSendOptions send;
    send.lineDelayMs = o.lineDelayMs;
    send.honourCts = o.cts;
    if (o.sendEnd) {
        const QByteArray end = EncodeTapeText(QByteArray(1, static_cast<char>(o.endChar)), o.code);
        send.endChar = static_cast<unsigned char>(end.at(0));
    }
    send.lingerMs = o.lingerMs;
    send.overrunChars = o.overrun;
    send.reactMs = o.reactMs;
    send.ignoreDc3 = o.ignoreDc3;
    send.holdLimitMs = o.holdLimitMs;
    DncReceiveOptions receive;
    receive.endChars = {o.endChar};
    receive.idleMs = o.idleMs;
    receive.timeoutMs = o.timeoutMs;
    receive.code = o.code;
    if (o.pausePunchAt >= 0) {
        receive.pauseAtBytes = o.pausePunchAt;
        receive.pauseMs = o.pauseMs;
    }
    std::fprintf(stderr, "serving %s at each DC1, receiving every punch\n", o.sendFile.c_str());
    const DncOutcome outcome = host.serve(lines, send, receive, [&](const DncHost::Served& s) {
        if (s.sent) {
            const std::string why =
                s.outcome == DncOutcome::StoppedByControl
                    ? std::string(outcomeText(s.outcome)) + ": " + host.stopReason()
                    : std::string(outcomeText(s.outcome));
            std::fprintf(stderr, "%s: %lld of %zu lines, %lld bytes sent (%s)\n",
                         o.sendFile.c_str(), static_cast<long long>(host.linesSent()), lines.size(),
                         static_cast<long long>(host.bytesSent()), why.c_str());
            return;
        }
        const QByteArray contents = o.raw ? s.received : DecodeReceived(s.received, o.code);
        if (!o.receiveFile.empty()) {
            QFile out(QString::fromLocal8Bit(o.receiveFile.c_str()));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                out.write(contents) != contents.size())
                std::fprintf(stderr, "kavro-dnchost: cannot write %s\n", o.receiveFile.c_str());
        }
        std::fprintf(stderr, "punch: %lld bytes received (%s)\n",
                     static_cast<long long>(s.received.size()), outcomeText(s.outcome));
    });
    std::fprintf(stderr, "serving ended (%s)\n", outcomeText(outcome));
    return outcome == DncOutcome::Stopped ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseArgs(argc, argv);

    DncPort port;
    std::string error;
    bool opened = false;
    if (o.pty) {
        opened = port.openPty(error);
    } else if (o.tcpPort >= 0) {
        opened = port.openTcp(o.tcpHost, o.tcpPort, error) &&
                 (!o.rfc2217 || port.useRfc2217(o.baud, error));
    } else if (o.listenPort >= 0) {
        opened = port.listenTcp(o.listenAddress, o.listenPort, error);
        if (opened) {
            std::printf("%d\n", port.listeningPort());
            std::fflush(stdout);
            std::fprintf(stderr, "listening on %s:%d, waiting for Kavro to connect\n",
                         o.listenAddress.c_str(), port.listeningPort());
            opened = port.acceptTcp(o.timeoutMs > 0 ? o.timeoutMs : -1, error);
        }
    } else {
        opened = port.openDevice(o.device, o.baud, error);
    }
    if (!opened) {
        std::fprintf(stderr, "kavro-dnchost: %s\n", error.c_str());
        return 1;
    }
    if (o.pty) {
        if (!o.link.empty()) {
            ::unlink(o.link.c_str());
            if (::symlink(port.slavePath().c_str(), o.link.c_str()) != 0) {
                std::fprintf(stderr, "kavro-dnchost: %s: %s\n", o.link.c_str(),
                             std::strerror(errno));
                return 1;
            }
        }
        std::printf("%s\n", port.slavePath().c_str());
        std::fflush(stdout);
    }
    if (o.cts && !port.hasModemLines())
        std::fprintf(stderr, "kavro-dnchost: the device has no modem lines; CTS is not watched\n");
    const bool watchOnly = o.sendFile.empty() && o.receiveFile.empty();

    DncHost host(port);
    host.setTrace(printTrace);
    g_host = &host;
    DncBlockHost blockHost(port);
    g_blockHost = &blockHost;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (o.asLine)
        port.setLineModel(DncLineModel(*o.asLine, *o.controlLine));
    if (o.pace || o.asLine)
        port.setPace(o.pace ? *o.pace : *o.asLine);

    int status = 0;
    if (o.serve)
        status = serveProgram(host, o);
    else if (!o.sendFile.empty())
        status = sendFile(host, blockHost, o);
    if (status == 0 && !o.receiveFile.empty() && !o.serve)
        status = receiveFile(host, blockHost, o);
    if (watchOnly) {
        // Only a line: keep it open and trace what arrives until stopped (or the line closes).
        QByteArray ignored;
        DncReceiveOptions watch;
        watch.endChars.clear();
        watch.code = o.code;
        host.receive(ignored, watch);
    }
    if (!o.link.empty())
        ::unlink(o.link.c_str());
    g_host = nullptr;
    g_blockHost = nullptr;
    return status;
}
