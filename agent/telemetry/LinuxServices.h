#pragma once

struct StoreServices;

// Fills every service the caller left empty with the one of this machine.
void fillMissingServices(StoreServices& services);
