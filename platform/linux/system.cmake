add_library(zv_platform_linux STATIC
  ${CMAKE_SOURCE_DIR}/platform/SystemInfo.h
  ${CMAKE_SOURCE_DIR}/platform/ProcessSource.h
  ${CMAKE_SOURCE_DIR}/platform/ProcessControl.h
  ${CMAKE_SOURCE_DIR}/platform/Workspace.h
  ${CMAKE_CURRENT_SOURCE_DIR}/ProcFiles.h ${CMAKE_CURRENT_SOURCE_DIR}/ProcFiles.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxSystemInfo.h ${CMAKE_CURRENT_SOURCE_DIR}/LinuxSystemInfo.cpp
  ${CMAKE_SOURCE_DIR}/platform/HostCounters.h
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxHostCounters.h ${CMAKE_CURRENT_SOURCE_DIR}/LinuxHostCounters.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DesktopEntryFile.h ${CMAKE_CURRENT_SOURCE_DIR}/DesktopEntryFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppEntryIndex.h ${CMAKE_CURRENT_SOURCE_DIR}/AppEntryIndex.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LinuxProcessSource.h ${CMAKE_CURRENT_SOURCE_DIR}/LinuxProcessSource.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ToolRunner.h ${CMAKE_CURRENT_SOURCE_DIR}/ToolRunner.cpp
)
target_include_directories(zv_platform_linux PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_platform_linux PUBLIC Qt6::Core)

# Fakes of the platform interfaces for the tests of every area (header-only).
add_library(zv_platform_fake INTERFACE
  ${CMAKE_SOURCE_DIR}/platform/fake/FakeSystemInfo.h
  ${CMAKE_SOURCE_DIR}/platform/fake/FakeProcessSource.h
)
target_include_directories(zv_platform_fake INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_platform_fake INTERFACE Qt6::Core)
