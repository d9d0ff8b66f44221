#include "window/OpenDocument.h"

#include <QDesktopServices>
#include <QRegularExpression>

QUrl DocumentUrl(const QString& name) {
    if (name.isEmpty())
        return {};
    // A scheme of two or more letters: a one-letter "scheme" would be a drive, not an address.
    const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(name).hasMatch())
        return QUrl(name);
    return QUrl::fromLocalFile(name);
}

void OpenDocument(const QString& name) {
    const QUrl url = DocumentUrl(name);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}
