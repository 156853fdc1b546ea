#pragma once

#include <QByteArray>

/**
 * What the web engine needs before the application object exists.
 */
namespace WebEngineSetup {

/// Chromium switches for this process: the dark colour scheme for pages. (The sandbox is handled
/// apart, see prepareApplication.)
QByteArray chromiumSwitches();

/// Sets the application attributes and the engine's environment variables: the switches above
/// and, only when running as root (where Chromium refuses its sandbox), the sandbox turned off.
/// Call before creating the application object, and take the environment for child processes
/// before calling it.
void prepareApplication();

} // namespace WebEngineSetup
