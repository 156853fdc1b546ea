# Signalling processes through pidfds, and clearing the preview and DNS caches.
target_sources(zv_platform_linux PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/CacheCleaner.h
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxProcessControl.h
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxProcessControl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxCacheCleaner.h
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxCacheCleaner.cpp
)
