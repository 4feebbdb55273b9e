#pragma once

#include <quon_hal_serial.h>

namespace hal {
/// The port's handle object (owned by the serial control service).
QuonHalSerialHandle* serial_handle(QuonHalSerialId id);
} // namespace hal
