# Block-log generator: a library for the benchmarks and the orvenlix-genlog tool.
add_library(cc_genlog STATIC ${CMAKE_CURRENT_LIST_DIR}/genlog.cpp)
target_include_directories(cc_genlog PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(orvenlix-genlog ${CMAKE_CURRENT_LIST_DIR}/genlog_main.cpp)
target_link_libraries(orvenlix-genlog PRIVATE cc_genlog)

# The manual pages and shell completions, made from the programs' usage texts into
# share/ of the build folder (installed from there).
add_executable(orvenlix-docgen ${CMAKE_CURRENT_LIST_DIR}/docgen.cpp)
target_include_directories(orvenlix-docgen PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvenlix-docgen PRIVATE app_cli)
set(ORVENLIX_DOCS
  ${CMAKE_BINARY_DIR}/share/man/man1/orvenlix-cli.1
  ${CMAKE_BINARY_DIR}/share/man/man1/orvenlix.1
  ${CMAKE_BINARY_DIR}/share/bash-completion/completions/orvenlix-cli
  ${CMAKE_BINARY_DIR}/share/bash-completion/completions/orvenlix
  ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions/_orvenlix-cli
  ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions/_orvenlix)
add_custom_command(OUTPUT ${ORVENLIX_DOCS}
  COMMAND orvenlix-docgen ${PROJECT_SOURCE_DIR}/doc ${CMAKE_BINARY_DIR}/share
  DEPENDS orvenlix-docgen ${PROJECT_SOURCE_DIR}/doc/orvenlix-cli.1.in ${PROJECT_SOURCE_DIR}/doc/orvenlix.1.in
  COMMENT "Making the manual pages and completions")
add_custom_target(docs ALL DEPENDS ${ORVENLIX_DOCS})
