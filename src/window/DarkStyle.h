#pragma once

#include <QPalette>

class QWidget;

// The panel's one dark look: Fusion with dark faces and light text.
QPalette DarkPalette();

// Gives root and every widget below it the Fusion style and the dark palette.
void ApplyDarkStyle(QWidget* root);
