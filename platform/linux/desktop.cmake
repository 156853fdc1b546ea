# The X11 workspace (xcb, EWMH, ICCCM) and the desktop entries that name its applications.
add_library(zv_platform_desktop STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/DesktopEntries.h
  ${CMAKE_CURRENT_SOURCE_DIR}/DesktopEntries.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/X11Workspace.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11Workspace.cpp
)
target_include_directories(zv_platform_desktop PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_platform_desktop PUBLIC Qt6::Gui PkgConfig::XCB zv_platform_linux)
