# Benchmarks of the geolocation service: a query of 1,000,000 addresses over a generated
# IPv4 database, on an empty cache and again from the cache.
add_executable(bench_geo ${CMAKE_CURRENT_LIST_DIR}/geo_service_bench.cpp)
target_link_libraries(bench_geo PRIVATE app_geo xdb_writer benchmark::benchmark)
