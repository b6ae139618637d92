# Analysis core: parse + analyze of a generated log (records/s as items/s).
add_executable(bench_cc ${CMAKE_CURRENT_LIST_DIR}/cc_bench.cpp)
target_link_libraries(bench_cc PRIVATE app_cc cc_genlog benchmark::benchmark)

# What the console makes from a finished run: block list, timeline, HTML report.
add_executable(bench_cc_outputs ${CMAKE_CURRENT_LIST_DIR}/cc_outputs_bench.cpp)
target_link_libraries(bench_cc_outputs PRIVATE app_cc cc_genlog benchmark::benchmark)
