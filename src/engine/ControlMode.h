#pragma once

// What a control's tape interface is doing, as the receiver and the punch see it.
enum class ControlMode {
    // Receiving into the program memory without a READ: from start-up until the first READ,
    // and after a punch that ended by itself (text the host sends back is appended).
    Listening,
    // READ: receiving a program.
    Reading,
    // PUNCH: sending the program memory. Text from the host is dropped line by line; its DC3
    // and DC1 hold and release the punch.
    Punching,
    // After RESET (or the end of a received program): input is discarded until READ or PUNCH.
    Stopped,
};
