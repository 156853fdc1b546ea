# The agent's own XEmbed tray icon (xcb), behind the platform interface the shell uses.
target_sources(zv_platform_desktop PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/EmbeddedTrayIcon.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11EmbeddedTrayIcon.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11EmbeddedTrayIcon.cpp
)
