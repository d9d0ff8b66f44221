#pragma once

#include <QString>
#include <optional>

class ShopMachine;

// The keys of a machine's tape interface as the HTTP API presses them. A key pressed by hand
// takes the machine over (ShopMachine::operate): its script ends with RESET and starts no further
// step, and the control does what its panel key does (see ControlEngine), READ and PUNCH once the
// step's run has ended. A key the
// machine's state refuses does nothing and says why: any key while the port is closed, away or
// lost; PUNCH while a punch runs or with an empty program memory.
class ShopMachineKeys {
public:
    enum class Key { Read, Punch, Reset, Delete };

    // "read", "punch", "reset", "delete".
    static std::optional<Key> named(const QString& name);
    // Presses the key; the reason it was refused (empty: pressed).
    static QString press(ShopMachine& machine, Key key);
    // Why the machine takes no key now (empty: it takes them).
    static QString refusal(const ShopMachine& machine);
};
