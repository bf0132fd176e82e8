# Warnings are errors in every build of our own code.
function(ferrule_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>
    $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>)
endfunction()

# A GoogleTest executable registered with CTest. Tests run from the build
# directory; FERRULE_SOURCE_DIR lets them find files of the repo.
function(ferrule_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ferrule_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    FERRULE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FERRULE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "FERRULE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# A libFuzzer target: fuzz/<name>.cpp linked with the given libraries.
function(ferrule_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  ferrule_warnings(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# A Google Benchmark executable.
function(ferrule_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  ferrule_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# Assembles Z80 source with pasmo into a binary at build time.
#   ferrule_z80(<target> <source.asm> <output.bin>)
# creates a custom target <target> that tests can depend on; the binary lands
# in the current binary directory.
function(ferrule_z80 target source output)
  find_program(PASMO pasmo REQUIRED)
  get_filename_component(src ${source} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${output})
  # pasmo looks for INCLUDE files from its working directory, so run it in
  # the source's own folder: includes then name files relative to the source.
  file(GLOB includes ${srcdir}/*.inc)
  add_custom_command(OUTPUT ${out}
    COMMAND ${PASMO} --bin ${src} ${out}
    DEPENDS ${src} ${includes}
    WORKING_DIRECTORY ${srcdir}
    COMMENT "Assembling ${output}")
  add_custom_target(${target} DEPENDS ${out})
endfunction()
