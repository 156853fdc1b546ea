# The maintenance actions are operations of the store and build into its library.
target_sources(zv_core PRIVATE
  ${CMAKE_SOURCE_DIR}/agent/maintenance/MaintenanceRules.h
  ${CMAKE_SOURCE_DIR}/agent/maintenance/MaintenanceRules.cpp
  ${CMAKE_SOURCE_DIR}/agent/maintenance/WorkerSupport.h
  ${CMAKE_SOURCE_DIR}/agent/maintenance/MemoryOptimizer.cpp
  ${CMAKE_SOURCE_DIR}/agent/maintenance/AutoClean.cpp
)
