#pragma once

#include "config/VersionInfo.h"

#include <QString>

// Reads a program's version information into text properties. Construct, set ExeName (and
// LangId when not US English), Execute, read the properties.
class TEPInfoExe {
public:
    // Reads the version information compiled into this program.
    TEPInfoExe();
    // Reads the given version information instead (a program with other or no version values).
    explicit TEPInfoExe(VersionInfo source);

    const QString& LangId() const { return FLangId; }
    void SetLangId(const QString& langId) { FLangId = langId; }
    // The program file whose version information is read. The version information comes with
    // the program itself, so the name is kept for callers but selects nothing.
    const QString& ExeName() const { return FExeName; }
    void SetExeName(const QString& exeName) { FExeName = exeName; }

    const QString& CompanyName() const { return FCompanyName; }
    const QString& FileDescription() const { return FFileDescription; }
    const QString& FileVersion() const { return FFileVersion; }
    const QString& InternalName() const { return FInternalName; }
    const QString& LegalCopyright() const { return FLegalCopyright; }
    const QString& LegalTradeMarks() const { return FLegalTradeMarks; }
    const QString& ProductName() const { return FProductName; }
    const QString& Comments() const { return FComments; }
    const QString& LastCompiledTime() const { return FLastCompiledTime; }
    // Never filled.
    const QString& OriginalFilename() const { return FOriginalFilename; }
    const QString& ProductVersion() const { return FProductVersion; }

    // Fills the properties from the block of LangId and code page 04E4; a name the block does not
    // hold reads as empty. Without any version information the properties stay as they are.
    void Execute();

private:
    VersionInfo FSource;
    QString FLangId = QStringLiteral("0409");
    QString FExeName;
    QString FCompanyName;
    QString FFileDescription;
    QString FFileVersion;
    QString FInternalName;
    QString FLegalCopyright;
    QString FLegalTradeMarks;
    QString FProductName;
    QString FComments;
    QString FLastCompiledTime;
    QString FOriginalFilename;
    QString FProductVersion;
};
