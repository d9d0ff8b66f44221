#pragma once

#include <QColor>
#include <QPixmap>

// The panel's pictures, drawn in code.

// A blue disc with a white "i".
QPixmap InformationSignPixmap(int sidePx);

// An open folder outline in the given colour, on a transparent square of sidePx.
QPixmap OpenFolderPixmap(QColor colour, int sidePx);
