# The format and lint checks, as tests with the label "lint". Every warning is an error.
# Each version of clang formats differently and has more checks, so one is named.
find_program(CLANG_FORMAT_19 clang-format-19 REQUIRED)
find_program(CLANG_TIDY_19 clang-tidy-19 REQUIRED)
find_program(SHELLCHECK shellcheck REQUIRED)

function(add_lint name)
  add_test(NAME Lint.${name} COMMAND ${ARGN} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(Lint.${name} PROPERTIES LABELS lint)
endfunction()

set(sources "")
foreach(directory cpu decompressor demo efi_stub freestanding image tests)
  file(GLOB_RECURSE found RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${directory}/*.cpp" "${PROJECT_SOURCE_DIR}/${directory}/*.h")
  list(APPEND sources ${found})
endforeach()
add_lint(Format "${CLANG_FORMAT_19}" --dry-run --Werror ${sources})

file(GLOB scripts CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/*")
add_lint(Shell "${SHELLCHECK}" --external-sources ${scripts} .ci/run)

# Code that runs on ARM is checked as ARM code, against the cross compiler's own headers.
execute_process(COMMAND "${ARM_CXX}" -E -Wp,-v -x c++ /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search_path)
string(REGEX MATCHALL "\n /[^\n]+" arm_includes "${search_path}")
list(FILTER arm_includes EXCLUDE REGEX "/[0-9.]+/include(-fixed)?$")  # clang has its own
list(TRANSFORM arm_includes REPLACE "^\n " "-isystem")
set(as_arm_code -- --target=arm-none-eabi -march=armv5t -std=gnu++20 -ffreestanding -fno-exceptions
    -I. "-isystem${libfdt_dir}" "-isystem${xz_embedded_dir}" ${arm_includes})

list(FILTER sources INCLUDE REGEX "\\.cpp$")
foreach(source IN LISTS sources)
  if(source MATCHES "^tests/" AND NOT source MATCHES "thumb_firmware")
    add_lint(${source} "${CLANG_TIDY_19}" --quiet ${source} -p "${PROJECT_BINARY_DIR}")
  else()
    add_lint(${source} "${CLANG_TIDY_19}" --quiet ${source} ${as_arm_code})
  endif()
endforeach()
