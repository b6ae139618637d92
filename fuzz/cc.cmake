# Analysis core: the parser and the analysis over arbitrary bytes.
add_executable(cc_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/cc_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/cc_replay.cpp)
target_link_libraries(cc_fuzz_replay PRIVATE app_cc)
if(ORVENLIX_TESTS)
  add_test(NAME cc_fuzz_replay COMMAND cc_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/cc)
endif()

if(ORVENLIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(app_cc PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(cc_fuzz ${CMAKE_CURRENT_LIST_DIR}/cc_fuzz.cpp)
  target_compile_options(cc_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(cc_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(cc_fuzz PRIVATE app_cc)
endif()
