#pragma once

// What assistive technologies read of the agent's windows: the application lists the popover
// while it is shown (Qt leaves popup windows out of the application's children, so a reader
// would find nothing while the popover is open), and the popover and the pinned panel are
// windows named by their title.
namespace ShellAccessibility {

// Installs the interfaces (once; later calls do nothing). Call before a reader first asks,
// that is before the event loop runs.
void install();

} // namespace ShellAccessibility
