add_library(zv_platform_linux STATIC
  ${CMAKE_SOURCE_DIR}/platform/SystemInfo.h
  ${CMAKE_SOURCE_DIR}/platform/ProcessSource.h
  ${CMAKE_SOURCE_DIR}/platform/ProcessControl.h
  ${CMAKE_SOURCE_DIR}/platform/Workspace.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Placeholder.cpp
)
target_include_directories(zv_platform_linux PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_platform_linux PUBLIC Qt6::Core)
