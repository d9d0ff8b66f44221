#include "window/ProgramFileCommands.h"

#include "engine/ControlEngine.h"
#include "tape/ProgramMemory.h"
#include "window/MessageDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace {

QString FolderOf(const QString& fileName) {
    QString folder = QFileInfo(fileName).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

ProgramFileCommands::ProgramFileCommands(ControlEngine& engine, QWidget* dialogParent,
                                         QString userFilesPath)
    : m_engine(engine), m_dialogParent(dialogParent), m_userFilesPath(std::move(userFilesPath)) {
    m_openChooser = [this](const QString& filterText, const QString& defaultExtension,
                           const QString& initialFolder) {
        return chooseOpenFile(filterText, defaultExtension, initialFolder);
    };
    m_saveChooser = [this](const QString& initialFolder, const QString& initialName) {
        return chooseSaveFile(initialFolder, initialName);
    };
}

bool ProgramFileCommands::readForLoading(const QString& name, ProgramText* text) const {
    const QFileInfo info(name);
    if (!info.exists()) {
        ShowMessageBox(QString::fromLatin1(kNotFoundTitle), name, m_dialogParent);
        return false;
    }
    // A FIFO or a device would block or never end: only plain files are read.
    if (info.isDir()) {
        showFailure(QString::fromLatin1(kReadFailedTitle), name, QStringLiteral("is a folder"));
        return false;
    }
    if (!info.isFile()) {
        showFailure(QString::fromLatin1(kReadFailedTitle), name,
                    QStringLiteral("is not a regular file"));
        return false;
    }
    QString reason;
    if (!ReadProgramFile(name, text, &reason)) {
        showFailure(QString::fromLatin1(kReadFailedTitle), name, reason);
        return false;
    }
    const QString notice = NulNotice(*text);
    if (!notice.isEmpty())
        showFailure(QString::fromLatin1(kStopsEarlyTitle), name, notice);
    return true;
}

QString ProgramFileCommands::NulNotice(const ProgramText& text) {
    if (text.nulOffset < 0 || text.nulOffset >= kNulNoticeBytes ||
        text.byteCount <= text.nulOffset + 1)
        return QString();
    const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("stops at a NUL byte at offset %1 of %2 bytes: is it a program file?")
        .arg(grouped.toString(text.nulOffset), grouped.toString(text.byteCount));
}

void ProgramFileCommands::rememberFile(const QString& name) {
    m_lastFolder = FolderOf(name);
}

void ProgramFileCommands::confirm(const QString& done, const QString& name, qsizetype lines) const {
    if (m_confirm)
        m_confirm(QStringLiteral("%1 %2: %3 %4")
                      .arg(done, name, QString::number(lines),
                           lines == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}

void ProgramFileCommands::LoadProgramFile(const QString& name) {
    ProgramText text;
    if (!readForLoading(name, &text))
        return;
    if (text.lines.isEmpty())
        text.lines.append(QString());
    m_encoding = text.encoding;
    m_lastProgramFile = QFileInfo(name).absoluteFilePath();
    rememberFile(name);
    m_engine.programMemory().setLines(text.lines);
    m_engine.setActiveLine(0);
    m_engine.setLoadedProgramName(QFileInfo(name).completeBaseName());
    confirm(QStringLiteral("Loaded"), m_lastProgramFile, text.lines.size());
}

QString
ProgramFileCommands::LoadReferenceFile(const std::function<void(const QStringList&)>& useLines) {
    const QString name =
        m_openChooser ? m_openChooser(OpenFilterText(QStringLiteral("All"), QStringLiteral("*")),
                                      QStringLiteral("*"), OpenDialogFolder())
                      : QString();
    if (name.isEmpty())
        return name;
    ProgramText text;
    if (!readForLoading(name, &text))
        return name;
    rememberFile(name);
    if (useLines)
        useLines(text.lines);
    return name;
}

QString ProgramFileCommands::OpenDialogFolder() const {
    return m_lastFolder.isEmpty() ? m_userFilesPath : m_lastFolder;
}

QString ProgramFileCommands::SaveDialogFolder() const {
    return m_lastProgramFile.isEmpty() ? m_userFilesPath : FolderOf(m_lastProgramFile);
}

QString ProgramFileCommands::SaveDialogName() const {
    return m_lastProgramFile.isEmpty() ? QString() : QFileInfo(m_lastProgramFile).fileName();
}

void ProgramFileCommands::loadFromLoadFileBox(const QString& text) {
    LoadProgramFile(HasFolderPart(text) ? text : m_userFilesPath + text);
}

QString ProgramFileCommands::SelectOpenFile(const QString& description, const QString& extension) {
    return m_openChooser ? m_openChooser(OpenFilterText(description, extension), extension,
                                         OpenDialogFolder())
                         : QString();
}

QString
ProgramFileCommands::chooseAndLoadFile(const std::function<void(const QString&)>& showChosenName) {
    const QString name = SelectOpenFile(QStringLiteral("All"), QStringLiteral("*"));
    if (name.isEmpty())
        return name;
    if (showChosenName)
        showChosenName(name);
    LoadProgramFile(name);
    return name;
}

void ProgramFileCommands::SaveProgramFile() {
    const QString name =
        m_saveChooser ? m_saveChooser(SaveDialogFolder(), SaveDialogName()) : QString();
    if (!name.isEmpty())
        SaveProgramFileAs(name);
}

bool ProgramFileCommands::SaveProgramFileAs(const QString& name) {
    ProgramMemory& memory = m_engine.programMemory();
    QString reason;
    // The lines are streamed to the file, trimmed as they go; the memory is trimmed only once the
    // file is complete, so a failed save changes neither.
    if (!WriteProgramFile(name, memory, m_encoding, &reason)) {
        showFailure(QString::fromLatin1(kWriteFailedTitle), name, reason);
        return false;
    }
    m_lastProgramFile = QFileInfo(name).absoluteFilePath();
    rememberFile(name);
    for (int i = 0; i < memory.lineCount(); ++i) {
        const QString line = memory.line(i);
        const QString trimmed = TrimProgramLine(line);
        if (trimmed.size() != line.size()) // trimming only shortens a line
            memory.replaceLine(i, trimmed);
    }
    confirm(QStringLiteral("Saved"), m_lastProgramFile, memory.lineCount());
    return true;
}

bool ProgramFileCommands::HasFolderPart(const QString& name) {
    return name.contains(QLatin1Char('/'));
}

QString ProgramFileCommands::OpenFilterText(const QString& description, const QString& extension) {
    const QString all = QStringLiteral("All Files (*.*)|*.*");
    if (description.isEmpty())
        return all;
    return description + QStringLiteral(" Files (*.") + extension + QStringLiteral(")|*.") +
           extension + QLatin1Char('|') + all;
}

QStringList ProgramFileCommands::NameFilters(const QString& filterText) {
    const QRegularExpression shownPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    const QStringList parts = filterText.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString shown = parts.at(i);
        shown.remove(shownPatterns);
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        const QString filter =
            shown + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
        if (!filters.contains(filter))
            filters.append(filter);
    }
    return filters;
}

QString ProgramFileCommands::DefaultSuffix(const QString& extension) {
    if (extension.contains(QLatin1Char('*')) || extension.contains(QLatin1Char('?')))
        return QString();
    return extension;
}

QString ProgramFileCommands::chooseOpenFile(const QString& filterText,
                                            const QString& defaultExtension,
                                            const QString& initialFolder) const {
    QFileDialog dialog(m_dialogParent, QString(), initialFolder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that names no file is let through: loading it shows "File not found".
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(NameFilters(filterText));
    dialog.setDefaultSuffix(DefaultSuffix(defaultExtension));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString ProgramFileCommands::chooseSaveFile(const QString& initialFolder,
                                            const QString& initialName) const {
    QFileDialog dialog(m_dialogParent, QString(), initialFolder);
    if (!initialName.isEmpty())
        dialog.selectFile(initialName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void ProgramFileCommands::showFailure(const QString& title, const QString& name,
                                      const QString& reason) const {
    ShowMessageBox(title, reason.isEmpty() ? name : name + QLatin1Char('\n') + reason,
                   m_dialogParent);
}
