#pragma once

// Pure rules of the store, kept apart so they can be checked on their own.

// Delay before the next icon frame, in seconds: faster when the processor is busier.
double animationDelaySeconds(double cpuPercent);
// Load tier 0, 1 or 2 of a processor percentage (NaN counts as 0).
int loadTier(double cpuPercent);
