#include "engine/TransferState.h"

TransferState Transfer;

void ResetTransferState() { Transfer = TransferState{}; }
