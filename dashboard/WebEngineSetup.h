#pragma once

#include <QByteArray>
#include <QString>

/**
 * What the web engine needs before the application object exists, and right after.
 */
namespace WebEngineSetup {

/// Chromium switches for this process: the dark colour scheme for pages. (The sandbox is handled
/// apart, see prepareApplication.)
QByteArray chromiumSwitches();

/// Sets the application attributes and the engine's environment variables: the switches above,
/// the page in the accessibility tree whenever Qt's accessibility is active and, only when running
/// as root (where Chromium refuses its sandbox), the sandbox turned off.
/// Call before creating the application object, and take the environment for child processes
/// before calling it.
void prepareApplication();

/// Whether an OpenGL renderer name is a rasteriser on the processor (Mesa's llvmpipe, softpipe
/// and swrast, SwiftShader, Microsoft's GDI renderer).
bool isSoftwareRenderer(const QString& renderer);

/// The page is composited in software where OpenGL is drawn by the processor anyway (no GPU,
/// a virtual display, a remote session) or cannot be had at all: on such a GL, the GPU path costs
/// several times a browser's processor time for the same page, reading every frame back from
/// the rasteriser. This is also what Chromium itself does on such a GL. A QT_QUICK_BACKEND chosen
/// by the user is kept. Call after creating the application object, before any web view.
/// Returns whether software compositing was chosen.
bool chooseCompositing();

} // namespace WebEngineSetup
