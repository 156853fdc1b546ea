# X11 window hints of the agent's pinned panel (all desktops) and what the tests read back; the
# keyboard focus the panel takes when opened by the keyboard and gives back.
target_sources(zv_platform_desktop PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/X11WindowHints.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11WindowHints.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/X11InputFocus.h
  ${CMAKE_CURRENT_SOURCE_DIR}/X11InputFocus.cpp
)
