// Fuzzes the Telnet byte parser of the network ports (the COM port option of RFC 2217 included):
// the input is fed whole to one parser and in pieces (sizes taken from the input's first byte) to
// another. Checks: both give the same data, answers, commands and failure, however the bytes were
// cut; the data is never longer than the input; every COM port command's value fits the
// subnegotiation limit; the answers stay within their bound (a few per option and direction);
// once failed, nothing more comes out; and data doubled for the wire reads back as it was.

#include "device/network/TelnetParser.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Three bytes per answer, kMaxAnswersPerOption per option and direction.
constexpr qsizetype kMostReplyBytes = 3 * TelnetParser::kMaxAnswersPerOption * 2 * 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int pieceSeed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qint64 length = qint64(size - 1);

    TelnetParser whole;
    TelnetParser::Output wholeOut;
    whole.feed(bytes, length, wholeOut);

    TelnetParser pieces;
    TelnetParser::Output piecesOut;
    qint64 done = 0;
    int step = 0;
    while (done < length) {
        const qint64 piece = qMin<qint64>(length - done, 1 + (pieceSeed + 7 * step++) % 13);
        const qsizetype dataBefore = piecesOut.data.size();
        const qsizetype repliesBefore = piecesOut.reply.size();
        const qsizetype commandsBefore = piecesOut.commands.size();
        const bool failedBefore = pieces.failed();
        pieces.feed(bytes + done, piece, piecesOut);
        if (failedBefore)
            Check(piecesOut.data.size() == dataBefore && piecesOut.reply.size() == repliesBefore &&
                      piecesOut.commands.size() == commandsBefore,
                  "nothing comes out of a failed stream");
        done += piece;
    }

    Check(wholeOut.data == piecesOut.data, "the same data however the bytes were cut");
    Check(wholeOut.reply == piecesOut.reply, "the same answers however the bytes were cut");
    Check(wholeOut.commands == piecesOut.commands, "the same commands however the bytes were cut");
    Check(whole.failed() == pieces.failed(), "the same failure however the bytes were cut");
    Check(wholeOut.data.size() <= length, "data no longer than the input");
    Check(wholeOut.reply.size() <= kMostReplyBytes, "answers within their bound");
    for (const TelnetParser::ComPortCommand& command : wholeOut.commands)
        Check(command.value.size() < TelnetParser::kMaxSubnegotiation,
              "a command's value within the subnegotiation limit");

    // The input taken as data, doubled for the wire, reads back as it was.
    const QByteArray raw(bytes, length);
    const QByteArray wire = TelnetParser::escape(raw);
    TelnetParser reader;
    TelnetParser::Output readBack;
    reader.feed(wire.constData(), wire.size(), readBack);
    Check(readBack.data == raw && readBack.reply.isEmpty() && !reader.failed(),
          "doubled data reads back unchanged");
    return 0;
}
