#include "tape/ProgramFile.h"

#include "tape/ProgramMemory.h"
#include "tape/TapeText.h"
#include "text/AtomicFileWriter.h"
#include "text/FileNameCodec.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char16_t kFirstPrintableCode = 33;

constexpr QByteArrayView kUtf8Mark("\xEF\xBB\xBF");
constexpr QByteArrayView kUtf16LEMark("\xFF\xFE");
constexpr QByteArrayView kUtf16BEMark("\xFE\xFF");

QByteArray ByteOrderMark(ProgramEncoding encoding) {
    switch (encoding) {
    case ProgramEncoding::Utf8:
        return kUtf8Mark.toByteArray();
    case ProgramEncoding::Utf16LE:
        return kUtf16LEMark.toByteArray();
    case ProgramEncoding::Utf16BE:
        return kUtf16BEMark.toByteArray();
    case ProgramEncoding::Latin1:
        break;
    }
    return QByteArray();
}

ProgramEncoding DetectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Mark))
        return ProgramEncoding::Utf8;
    if (bytes.startsWith(kUtf16LEMark))
        return ProgramEncoding::Utf16LE;
    if (bytes.startsWith(kUtf16BEMark))
        return ProgramEncoding::Utf16BE;
    return ProgramEncoding::Latin1;
}

// UTF-16 code units of either byte order; an odd last byte becomes U+FFFD.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out[i / 2] = bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    if (bytes.size() % 2)
        text.append(QChar::ReplacementCharacter);
    return text;
}

void AppendUtf16(QByteArray& out, QStringView text, bool bigEndian) {
    for (QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        out.append(bigEndian ? high : low);
        out.append(bigEndian ? low : high);
    }
}

// The text of a file's bytes after its byte-order mark (or of a piece of them that ends where a
// line ends, so that no character is split).
QString DecodeBody(QByteArrayView body, ProgramEncoding encoding) {
    switch (encoding) {
    case ProgramEncoding::Utf8: {
        // Unlike QString::fromUtf8, a second byte-order mark is a character of the text (U+FEFF),
        // so that it is saved back.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                         QStringDecoder::Flag::Stateless);
        return decoder.decode(body);
    }
    case ProgramEncoding::Utf16LE:
        return DecodeUtf16(body, false);
    case ProgramEncoding::Utf16BE:
        return DecodeUtf16(body, true);
    case ProgramEncoding::Latin1:
        break;
    }
    return TapeBytesToText(QByteArray::fromRawData(body.data(), body.size()));
}

// Each line of text: a line ends at CR LF, CR or LF; text after the last line end is a line too.
void ForEachLine(QStringView text, const std::function<void(QStringView)>& addLine) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        addLine(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        addLine(text.mid(start));
}

QStringList SplitLines(QStringView text) {
    QStringList lines;
    ForEachLine(text, [&lines](QStringView line) { lines.append(line.toString()); });
    return lines;
}

// The end of the last whole line in body[from, end): just after its LF, or after a CR that is
// followed by anything but LF; -1 when there is none. The units are bytes, or two-byte units in
// UTF-16 (from must then be an even distance from the start of the text).
qsizetype LastLineEnd(QByteArrayView body, qsizetype from, ProgramEncoding encoding) {
    const bool wide = encoding == ProgramEncoding::Utf16LE || encoding == ProgramEncoding::Utf16BE;
    const qsizetype unit = wide ? 2 : 1;
    const auto unitAt = [&](qsizetype i) -> char16_t {
        const auto first = static_cast<unsigned char>(body[i]);
        if (!wide)
            return first;
        const auto second = static_cast<unsigned char>(body[i + 1]);
        return encoding == ProgramEncoding::Utf16BE ? char16_t(first << 8 | second)
                                                    : char16_t(second << 8 | first);
    };
    const qsizetype last = from + (body.size() - from) / unit * unit - unit; // the last whole unit
    for (qsizetype i = last; i >= from; i -= unit) {
        const char16_t c = unitAt(i);
        if (c == u'\n' || (c == u'\r' && i < last))
            return i + unit;
    }
    return -1;
}

// Appends text in the encoding (Latin-1 through the tape bridge: a character above U+00FF
// becomes '?').
void AppendEncoded(QByteArray& out, QStringView text, ProgramEncoding encoding) {
    switch (encoding) {
    case ProgramEncoding::Latin1:
        out += text.toLatin1();
        break;
    case ProgramEncoding::Utf8:
        out += text.toUtf8();
        break;
    case ProgramEncoding::Utf16LE:
        AppendUtf16(out, text, false);
        break;
    case ProgramEncoding::Utf16BE:
        AppendUtf16(out, text, true);
        break;
    }
}

// The characters of a long line encoded at a time; a piece never ends between the two halves of
// a surrogate pair.
constexpr qsizetype kPieceChars = 8 * 1024;

QStringView TrimmedView(QStringView line) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).unicode() < kFirstPrintableCode)
        --end;
    return line.first(end);
}

// One line of a program file: trimmed, encoded, CR LF; a long line in pieces, each handed to
// flush (when given) once out has grown past the buffer size.
void AppendProgramLine(QByteArray& out, QStringView line, ProgramEncoding encoding,
                       const std::function<void(QByteArray&)>& flush = {}) {
    QStringView rest = TrimmedView(line);
    while (!rest.isEmpty()) {
        qsizetype piece = qMin(rest.size(), kPieceChars);
        if (piece < rest.size() && rest.at(piece - 1).isHighSurrogate())
            --piece;
        AppendEncoded(out, rest.first(piece), encoding);
        rest = rest.sliced(piece);
        if (flush && out.size() >= kProgramSaveBufferBytes)
            flush(out);
    }
    AppendEncoded(out, u"\r\n", encoding);
}

// The byte offset in body (text without its byte-order mark) of the NUL that is character
// nulIndex of its decoded text.
qsizetype NulOffsetInBody(QByteArrayView body, ProgramEncoding encoding, qsizetype nulIndex) {
    switch (encoding) {
    case ProgramEncoding::Latin1:
        return nulIndex;
    case ProgramEncoding::Utf8:
        return body.indexOf('\0'); // no other UTF-8 sequence holds a zero byte
    case ProgramEncoding::Utf16LE:
    case ProgramEncoding::Utf16BE:
        return 2 * nulIndex;
    }
    return nulIndex;
}

QString SystemReason(const QFile& file) {
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("Unknown error") : reason;
}

} // namespace

ProgramText DecodeProgramFile(const QByteArray& bytes) {
    ProgramText result;
    result.encoding = DetectEncoding(bytes);
    result.byteCount = bytes.size();
    QString text = DecodeBody(QByteArrayView(bytes).sliced(ByteOrderMark(result.encoding).size()),
                              result.encoding);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) {
        text.truncate(nul);
        const qsizetype mark = ByteOrderMark(result.encoding).size();
        result.nulOffset =
            mark + NulOffsetInBody(QByteArrayView(bytes).sliced(mark), result.encoding, nul);
    }
    result.lines = SplitLines(text);
    return result;
}

QString TrimProgramLine(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).unicode() < kFirstPrintableCode)
        --end;
    return end == line.size() ? line : line.left(end);
}

QStringList TrimProgramLines(const QStringList& lines) {
    QStringList trimmed;
    trimmed.reserve(lines.size());
    for (const QString& line : lines)
        trimmed.append(TrimProgramLine(line));
    return trimmed;
}

QByteArray EncodeProgramFile(const QStringList& lines, ProgramEncoding encoding) {
    QByteArray out = ByteOrderMark(encoding);
    for (const QString& line : lines)
        AppendProgramLine(out, line, encoding);
    return out;
}

bool ReadProgramFileLines(const QString& path, const std::function<void(QStringView)>& addLine,
                          ProgramText* info, QString* errorText, qsizetype blockBytes) {
    // Opened by the name's own bytes (FileNameCodec): a name that is no UTF-8 is this file too.
    const std::optional<QByteArray> name = FileNameCodec::systemName(path);
    const int fd = name ? ::open(name->constData(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat status {};
    const int error = !name                       ? EINVAL
                      : fd < 0                    ? errno
                      : ::fstat(fd, &status) != 0 ? errno
                      : S_ISDIR(status.st_mode)   ? EISDIR
                                                  : 0;
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (errorText)
            *errorText = SystemReason(file);
        return false;
    }
    // The file is read a block at a time. The bytes up to the last whole line are decoded and
    // handed over line by line; the rest waits for the next block. A line end is never part of a
    // character in any of the encodings, so each piece decodes as the whole file would.
    ProgramText result;
    QByteArray pending;
    qsizetype start = -1;     // where the text begins in pending (after the byte-order mark)
    qsizetype pieceStart = 0; // the offset in the file of pending's first byte
    bool ended = false;       // a NUL ended the text: the rest is only counted
    for (;;) {
        // Straight into pending; a regular file is asked for no more than it has left (and one
        // byte more, which finds its end), so a small file costs no large buffer.
        qint64 want = qMax<qsizetype>(1, blockBytes);
        if (!file.isSequential())
            want = qMin(want, qMax<qint64>(0, file.size() - file.pos()) + 1);
        const qsizetype scanned = ended ? 0 : pending.size(); // pending held no whole line before
        pending.resize(scanned + want);
        const qint64 got = file.read(pending.data() + scanned, want);
        if (got < 0 || file.error() != QFileDevice::NoError) {
            if (errorText)
                *errorText = SystemReason(file);
            return false;
        }
        pending.resize(scanned + got);
        const bool atEnd = got == 0;
        result.byteCount += got;
        if (ended) {
            if (atEnd)
                break;
            continue;
        }
        if (start < 0) {
            if (pending.size() < kUtf8Mark.size() && !atEnd)
                continue;
            result.encoding = DetectEncoding(pending);
            start = ByteOrderMark(result.encoding).size();
        }
        qsizetype cut = pending.size();
        if (!atEnd) {
            // Only the new bytes can end a line, and a CR that was the last unit before them.
            const qsizetype unit = result.encoding == ProgramEncoding::Utf16LE ||
                                           result.encoding == ProgramEncoding::Utf16BE
                                       ? 2
                                       : 1;
            const qsizetype from = qMax(start, start + (scanned - start) / unit * unit - unit);
            cut = LastLineEnd(pending, from, result.encoding);
        }
        if (cut > start) {
            const QByteArrayView piece = QByteArrayView(pending).sliced(start, cut - start);
            QString text = DecodeBody(piece, result.encoding);
            const qsizetype nul = text.indexOf(QChar(u'\0'));
            if (nul >= 0) {
                text.truncate(nul);
                result.nulOffset =
                    pieceStart + start + NulOffsetInBody(piece, result.encoding, nul);
                ended = true;
            }
            ForEachLine(text, addLine);
            pieceStart += cut;
            pending.remove(0, cut);
            start = 0;
        }
        if (atEnd)
            break;
    }
    if (info)
        *info = std::move(result);
    return true;
}

bool ReadProgramFile(const QString& path, ProgramText* out, QString* errorText) {
    QStringList lines;
    if (!ReadProgramFileLines(
            path, [&lines](QStringView line) { lines.append(line.toString()); }, out, errorText))
        return false;
    out->lines = std::move(lines);
    return true;
}

bool WriteProgramFile(const QString& path, int lineCount, const std::function<QString(int)>& lineAt,
                      ProgramEncoding encoding, QString* errorText) {
    AtomicFileWriter writer(path);
    try {
        if (writer.open()) {
            QByteArray buffer;
            buffer.reserve(kProgramSaveBufferBytes + 4 * kPieceChars);
            const auto flush = [&writer](QByteArray& bytes) {
                writer.write(bytes);
                bytes.resize(0); // keeps its capacity
            };
            buffer += ByteOrderMark(encoding);
            for (int i = 0; i < lineCount && !writer.failed(); ++i) {
                AppendProgramLine(buffer, lineAt(i), encoding, flush);
                if (buffer.size() >= kProgramSaveBufferBytes)
                    flush(buffer);
            }
            flush(buffer);
            if (writer.commit())
                return true;
        }
    } catch (const std::bad_alloc&) {
        writer.fail(QString::fromLocal8Bit(std::strerror(ENOMEM)));
    } catch (const std::exception& e) {
        writer.fail(QString::fromLocal8Bit(e.what()));
    }
    if (errorText)
        *errorText = writer.errorText();
    return false;
}

bool WriteProgramFile(const QString& path, const ProgramMemory& memory, ProgramEncoding encoding,
                      QString* errorText) {
    return WriteProgramFile(
        path, memory.lineCount(), [&memory](int i) { return memory.line(i); }, encoding, errorText);
}

bool WriteProgramFile(const QString& path, const QStringList& lines, ProgramEncoding encoding,
                      QString* errorText) {
    return WriteProgramFile(
        path, static_cast<int>(lines.size()), [&lines](int i) { return lines.at(i); }, encoding,
        errorText);
}
