#pragma once

#include <QMap>
#include <QString>

// Version information attached to a program: named texts ("FileVersion", "ProductName", ...) in
// blocks keyed by language and code page ("040904E4"). A program without any has no blocks.
struct VersionInfo {
    QMap<QString, QMap<QString, QString>> blocks;

    bool isEmpty() const { return blocks.isEmpty(); }
};

// The code page part of every lookup key: Windows-1252.
inline constexpr char kVersionCodePage[] = "04E4";

// The version information that the build compiles into this program, under "040904E4". A name
// the build does not define is not in it.
VersionInfo ProgramVersionInfo();
