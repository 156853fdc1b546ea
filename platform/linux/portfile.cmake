# zv_portfile (QtCore): the one reader of ~/.zel-vora.port, shared by the agent and the dashboard app.
add_library(zv_portfile STATIC ${CMAKE_SOURCE_DIR}/platform/PortFile.cpp ${CMAKE_SOURCE_DIR}/platform/PortFile.h)
target_include_directories(zv_portfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_portfile PUBLIC Qt6::Core)
