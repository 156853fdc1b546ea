# zv_portfile (QtCore): the one reader of ~/.zel-vora.port, shared by the agent and the dashboard app.
add_library(zv_portfile STATIC ${CMAKE_SOURCE_DIR}/platform/PortFile.cpp ${CMAKE_SOURCE_DIR}/platform/PortFile.h)
target_include_directories(zv_portfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_portfile PUBLIC Qt6::Core)

# zv_program_start (QtCore, xcb): --help, --version and the display check every program makes
# before its application object exists.
add_library(zv_program_start STATIC ${CMAKE_SOURCE_DIR}/platform/linux/ProgramStart.cpp
  ${CMAKE_SOURCE_DIR}/platform/ProgramStart.h)
target_include_directories(zv_program_start PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(zv_program_start PRIVATE ZV_VERSION="${PROJECT_VERSION}")
target_link_libraries(zv_program_start PUBLIC Qt6::Core PRIVATE PkgConfig::XCB)
