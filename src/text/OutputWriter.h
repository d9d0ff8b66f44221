#pragma once

#include "text/AtomicFileWriter.h"
#include "text/OutputPath.h"

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

// Writes output, in as many pieces as the caller likes, to what an OutputPath found: a file is
// replaced all or nothing (AtomicFileWriter: nothing of it changes unless commit() succeeds); a
// stream is opened where it is (a FIFO waits for its reader, as any writer's open does) and
// written in place; standard output goes to the function given for it. A reader that has gone
// (EPIPE) is an error, never a signal that ends the program. A refused path fails at open().
class OutputWriter {
public:
    using StreamWrite = std::function<bool(QByteArrayView)>;

    explicit OutputWriter(const OutputPath& path, StreamWrite standardOutput = {},
                          AtomicFileWriter::Links links = AtomicFileWriter::Links::Follow);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    bool open();
    // Appends bytes; false once anything has failed.
    bool write(QByteArrayView bytes);
    // A file: puts it in place; a stream: closes it. False when anything failed.
    bool commit();
    // Records a failure that is not the system's (no memory for the next piece).
    void fail(const QString& reason);

    bool failed() const { return m_failed; }
    const QString& errorText() const { return m_errorText; }

private:
    bool failWith(int error);
    void closeStream();

    OutputPath m_path;
    StreamWrite m_standardOutput;
    std::optional<AtomicFileWriter> m_file;
    int m_fd = -1;
    bool m_failed = false;
    QString m_errorText;
};
