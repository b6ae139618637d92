# bench_ui: interface-thread costs of the desktop on a report of 100,000 distinct IPs
# (render all tabs, filter keystroke, bytes per table row). A plain Qt program; run with
# QT_QPA_PLATFORM=offscreen. Prints medians.
add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
target_link_libraries(bench_ui PRIVATE app_cc_ui)

# ui_shots: saves a PNG of every result tab after an analysis (a look at the desktop as a
# user sees it). Not a benchmark; built next to bench_ui.
add_executable(ui_shots ${CMAKE_CURRENT_LIST_DIR}/ui_shots.cpp)
target_link_libraries(ui_shots PRIVATE app_cc_ui)
