# bench_xdb: lookups per second of the xdb searcher over generated databases.
add_executable(bench_xdb ${CMAKE_CURRENT_LIST_DIR}/xdb_bench.cpp)
target_link_libraries(bench_xdb PRIVATE app_xdb xdb_writer benchmark::benchmark)
