# xdb reader fuzzing. The harness opens arbitrary bytes as an xdb file (in memory) and
# looks up addresses and ranges in it. replay_xdb runs the committed corpus as a test in
# every build; fuzz_xdb (libFuzzer, ASan, UBSan) only with ORVENLIX_FUZZ=ON and clang:
#   fuzz_xdb -max_total_time=300 <work corpus dir> fuzz/corpus/xdb
add_executable(replay_xdb ${CMAKE_CURRENT_LIST_DIR}/xdb_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/xdb_replay.cpp)
target_link_libraries(replay_xdb PRIVATE app_xdb)
if(ORVENLIX_TESTS)
  add_test(NAME xdb_fuzz_replay COMMAND replay_xdb ${CMAKE_CURRENT_LIST_DIR}/corpus/xdb)
endif()

if(ORVENLIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_xdb
    ${CMAKE_CURRENT_LIST_DIR}/xdb_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/app_xdb/ip_address.cpp
    ${PROJECT_SOURCE_DIR}/src/app_xdb/xdb_header.cpp
    ${PROJECT_SOURCE_DIR}/src/app_xdb/xdb_searcher.cpp
  )
  target_include_directories(fuzz_xdb PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(fuzz_xdb PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(fuzz_xdb PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
