# orvenlix-genxdb: writes a synthetic xdb database for benchmarks, demos and screenshots.
add_executable(orvenlix-genxdb ${CMAKE_CURRENT_LIST_DIR}/xdb_genxdb.cpp)
target_link_libraries(orvenlix-genxdb PRIVATE xdb_writer)
