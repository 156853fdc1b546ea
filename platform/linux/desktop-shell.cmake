# X11 window hints of the agent's pinned panel (all desktops) and what the tests read back.
target_sources(zv_platform_desktop PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/X11WindowHints.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11WindowHints.cpp
)
# What the display says about its panels (dock windows, struts, work area), for the popover's place.
target_sources(zv_platform_desktop PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/X11PanelGeometry.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11PanelGeometry.cpp
)
