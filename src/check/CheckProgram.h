#pragma once

#include <QStringList>

// The program the host check reads when none is given: a milling program of 300 lines that uses
// the characters of a real program (addresses, signs, decimal points, comments, a program number
// and the % that begins and ends a tape). kavro-cli check --print-program writes it for the host.
QStringList CheckProgram();
