#pragma once

#include <QString>
#include <QUrl>

// The address the desktop is asked to open for a name: an address with a scheme
// ("https://...", "mailto:...") as it stands, anything else as a local file. Empty for an empty
// name.
QUrl DocumentUrl(const QString& name);

// Asks the desktop to open a file or address with its default handler. Nothing is reported: a
// document the desktop cannot open (a missing help file) leaves the program as it was.
void OpenDocument(const QString& name);
