#include "config/TEPInfoExe.h"

#include <utility>

TEPInfoExe::TEPInfoExe() : TEPInfoExe(ProgramVersionInfo()) {}

TEPInfoExe::TEPInfoExe(VersionInfo source) : FSource(std::move(source)) {}

void TEPInfoExe::Execute() {
    if (FSource.isEmpty())
        return;
    const QMap<QString, QString> block =
        FSource.blocks.value(FLangId + QLatin1String(kVersionCodePage));
    const std::pair<QString*, const char*> fields[] = {
        {&FCompanyName, "CompanyName"},           {&FFileDescription, "FileDescription"},
        {&FFileVersion, "FileVersion"},           {&FInternalName, "InternalName"},
        {&FLegalCopyright, "LegalCopyright"},     {&FLegalTradeMarks, "LegalTradeMarks"},
        {&FProductName, "ProductName"},           {&FComments, "Comments"},
        {&FLastCompiledTime, "LastCompiledTime"},
    };
    for (const auto& [field, name] : fields)
        *field = block.value(QLatin1String(name));
}
