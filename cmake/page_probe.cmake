# The page probe: a GTK module that window tests and benchmarks load into the program through
# GTK_MODULES to watch and drive its page from outside (tests/support/page_probe_module.cpp).
if(NOT TARGET vexil-page-probe)
    add_library(vexil-page-probe MODULE ${PROJECT_SOURCE_DIR}/tests/support/page_probe_module.cpp)
    # Only for the web engine's headers and libraries; nothing of the framework is linked in.
    target_link_libraries(vexil-page-probe PRIVATE vexil_framework_gtk)
endif()
