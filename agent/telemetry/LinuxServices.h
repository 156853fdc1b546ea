#pragma once

#include <stop_token>

struct StoreServices;

// Fills every service the caller left empty with the one of this machine. The tool runner gives
// up on a running tool (killing it) once toolsStop is requested.
void fillMissingServices(StoreServices& services, std::stop_token toolsStop);
