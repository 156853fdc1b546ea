#pragma once

// The port file reader is shared with the agent; see platform/PortFile.h.
#include "platform/PortFile.h"
