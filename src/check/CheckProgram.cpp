#include "check/CheckProgram.h"

QStringList CheckProgram() {
    QStringList lines;
    lines << QStringLiteral("%") << QStringLiteral("O4711 (KAVRO HOST CHECK)")
          << QStringLiteral("(300 LINES, EVERY ADDRESS OF A MILLING PROGRAM)")
          << QStringLiteral("N10 G17 G21 G40 G49 G80 G90") << QStringLiteral("N20 T1 M06")
          << QStringLiteral("N30 S2400 M03") << QStringLiteral("N40 G00 G54 X0. Y0.")
          << QStringLiteral("N50 G43 H01 Z25. M08");
    int n = 60;
    for (int i = 0; lines.size() < 296; ++i, n += 10) {
        const double x = (i % 37) * 2.5 - 40.0;
        const double y = ((i * 7) % 23) * -1.25 + 12.5;
        switch (i % 4) {
        case 0:
            lines << QStringLiteral("N%1 G01 X%2 Y%3 F%4")
                         .arg(n)
                         .arg(x, 0, 'f', 3)
                         .arg(y, 0, 'f', 3)
                         .arg(600 + (i % 5) * 50);
            break;
        case 1:
            lines << QStringLiteral("N%1 G02 X%2 Y%3 I%4 J0.")
                         .arg(n)
                         .arg(x, 0, 'f', 3)
                         .arg(y, 0, 'f', 3)
                         .arg(1.5 + (i % 3), 0, 'f', 1);
            break;
        case 2:
            lines << QStringLiteral("N%1 Z%2").arg(n).arg(-0.5 - (i % 9) * 0.25, 0, 'f', 3);
            break;
        default:
            lines << QStringLiteral("N%1 G03 X%2 Y%3 R%4 (PASS %5)")
                         .arg(n)
                         .arg(x, 0, 'f', 3)
                         .arg(y, 0, 'f', 3)
                         .arg(4.0 + (i % 4), 0, 'f', 2)
                         .arg(i / 4 + 1);
            break;
        }
    }
    lines << QStringLiteral("N%1 G00 Z25. M09").arg(n)
          << QStringLiteral("N%1 G28 G91 Z0. M05").arg(n + 10)
          << QStringLiteral("N%1 M30").arg(n + 20) << QStringLiteral("%");
    return lines;
}
