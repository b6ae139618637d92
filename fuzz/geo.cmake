# Geolocation: the metadata / settings reader and the online answer parser over arbitrary
# bytes. The replay programs run the committed corpora as tests in every build; with
# ORVENLIX_FUZZ=ON and clang, geo_meta_fuzz / geo_online_fuzz are libFuzzer programs:
#   geo_online_fuzz -max_total_time=300 <work corpus dir> fuzz/corpus/geo_online
foreach(target meta online)
  add_executable(geo_${target}_replay ${CMAKE_CURRENT_LIST_DIR}/geo_${target}_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/cc_replay.cpp)
  target_link_libraries(geo_${target}_replay PRIVATE app_geo)
  if(ORVENLIX_TESTS)
    add_test(NAME geo_${target}_fuzz_replay COMMAND geo_${target}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/geo_${target})
  endif()
  if(ORVENLIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(geo_${target}_fuzz ${CMAKE_CURRENT_LIST_DIR}/geo_${target}_fuzz.cpp)
    target_compile_options(geo_${target}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(geo_${target}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(geo_${target}_fuzz PRIVATE app_geo)
  endif()
endforeach()
