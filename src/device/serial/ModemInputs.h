#pragma once

// The modem inputs of a serial port as its device reports them: CTS (the host's clear to send,
// wired to its RTS), DSR (data set ready, its DTR), DCD (carrier detect) and RI (ring indicator).
struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    bool operator==(const ModemInputs&) const = default;
};
