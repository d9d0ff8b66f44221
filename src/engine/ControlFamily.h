#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Which control Kavro plays on the line ("Control=" in kavro.ini, --control, the window menu):
// the plain tape reader and punch of the panel, or the reader/punch interface of one family of
// controls (docs/controls.md says, rule by rule, what each one does).
enum class ControlFamily { Panel, Fanuc, Heidenhain, Sinumerik };

namespace ControlFamilyText {

// "panel", "fanuc", "heidenhain", "sinumerik", in this order.
QStringList names();
QString name(ControlFamily family);
// The family a text names, without regard to letter case; nothing for any other text.
std::optional<ControlFamily> from(const QString& text);
// How the window title names it: "FANUC", "HEIDENHAIN", "SINUMERIK"; empty for the panel.
QString title(ControlFamily family);

} // namespace ControlFamilyText
