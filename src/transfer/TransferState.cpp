#include "transfer/TransferState.h"

TransferState Transfer;

void ResetTransferState() { Transfer = TransferState{}; }
