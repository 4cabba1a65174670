# The XML comparer's fuzz target. libFuzzer needs clang, so when clang++ is
# installed the target is compiled with it directly, whatever compiler the
# build uses: cmake --build build --target xml_compare_fuzz, then
#   build/bin/xml_compare_fuzz fuzz/xml_compare_cases
# The kept cases also replay as an ordinary test.
find_program(GLIMRA_CLANGXX NAMES clang++ clang++-14)
if(GLIMRA_CLANGXX)
  set(_xml_fuzz ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/xml_compare_fuzz)
  add_custom_command(OUTPUT ${_xml_fuzz}
    COMMAND ${GLIMRA_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -I${PROJECT_SOURCE_DIR} -I${LIBXML2_INCLUDE_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/xml_compare_fuzz.cpp
            ${PROJECT_SOURCE_DIR}/mqzelmorapi/utilities/xml_compare.cpp
            ${PROJECT_SOURCE_DIR}/mqzelmorapi/utilities/xml_guard.cpp
            ${LIBXML2_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY} -o ${_xml_fuzz}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/xml_compare_fuzz.cpp
            ${PROJECT_SOURCE_DIR}/mqzelmorapi/utilities/xml_compare.cpp
            ${PROJECT_SOURCE_DIR}/mqzelmorapi/utilities/xml_compare.h
            ${PROJECT_SOURCE_DIR}/mqzelmorapi/utilities/xml_guard.cpp
    COMMENT "Building the XML comparer fuzz target with clang")
  add_custom_target(xml_compare_fuzz DEPENDS ${_xml_fuzz})
endif()

if(GLIMRA_BUILD_TESTS)
  add_executable(xml_compare_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/xml_compare_fuzz.cpp)
  target_compile_definitions(xml_compare_fuzz_replay PRIVATE GLIMRA_FUZZ_REPLAY)
  target_link_libraries(xml_compare_fuzz_replay PRIVATE glimra::xml)
  glimra_target_options(xml_compare_fuzz_replay)
  add_test(NAME xml_compare_fuzz_cases
           COMMAND xml_compare_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/xml_compare_cases)
endif()
