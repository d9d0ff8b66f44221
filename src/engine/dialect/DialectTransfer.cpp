#include "engine/dialect/DialectTransfer.h"

#include "engine/dialect/FanucTransfer.h"
#include "engine/dialect/HeidenhainTransfer.h"
#include "engine/dialect/SinumerikTransfer.h"

std::unique_ptr<DialectTransfer> MakeDialectTransfer(ControlFamily family,
                                                     DialectContext& context) {
    switch (family) {
    case ControlFamily::Fanuc:
        return std::make_unique<FanucTransfer>(context);
    case ControlFamily::Heidenhain:
        return std::make_unique<HeidenhainTransfer>(context);
    case ControlFamily::Sinumerik:
        return std::make_unique<SinumerikTransfer>(context);
    case ControlFamily::Panel:
        break;
    }
    return nullptr;
}
