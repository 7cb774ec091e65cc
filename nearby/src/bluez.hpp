#pragma once
// Bluetooth LE on Linux: the radio of ble_radio.hpp over BlueZ on the system bus.
#include <memory>

#include "ble_radio.hpp"

namespace qlm::nearby {

// Nothing touches the bus before the first makeCentral or makePeripheral.
std::unique_ptr<BleRadio> makeBluezRadio(BleRadioEvents &events, BleRadio::Deliver deliver);

} // namespace qlm::nearby
