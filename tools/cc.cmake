# Block-log generator: a library for the benchmarks and the orvenlix-genlog tool.
add_library(cc_genlog STATIC ${CMAKE_CURRENT_LIST_DIR}/genlog.cpp)
target_include_directories(cc_genlog PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(orvenlix-genlog ${CMAKE_CURRENT_LIST_DIR}/genlog_main.cpp)
target_link_libraries(orvenlix-genlog PRIVATE cc_genlog)
