# How code is compiled. Every target calls quarn_code().
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

include_directories("${PROJECT_SOURCE_DIR}")

if(CMAKE_CROSSCOMPILING)
  add_compile_options(
    -g -marm -mfloat-abi=soft -ffreestanding -fpic -ffunction-sections -fdata-sections
    -mno-unaligned-access                # the MMU may be off
    -fno-delete-null-pointer-checks      # RAM may begin at 0
    -fno-tree-loop-distribute-patterns   # or memset would call itself
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>"
    "$<$<COMPILE_LANGUAGE:ASM>:-Wa,--fatal-warnings>")
else()
  add_compile_options(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()

# quarn_code(<target> [FOREIGN] [AFTER_FIX_UP] [ARCH <architecture>])
#   FOREIGN        not our source, so not our warnings
#   AFTER_FIX_UP   runs only once the global offset table is usable, and so may use it
#   ARCH           the oldest processor that reaches the code; armv4 unless given
function(quarn_code target)
  cmake_parse_arguments(PARSE_ARGV 1 is "FOREIGN;AFTER_FIX_UP" ARCH "")
  if(is_FOREIGN)
    target_compile_options(${target} PRIVATE -w)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Werror)
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()

  if(NOT is_ARCH)
    set(is_ARCH armv4)
  endif()
  target_compile_options(${target} PRIVATE -march=${is_ARCH} -Os)
  if(NOT is_AFTER_FIX_UP)
    target_compile_options(${target} PRIVATE
      -fmerge-all-constants -fno-move-loop-invariants  # both make it smaller still
      "$<$<COMPILE_LANGUAGE:C,CXX>:-includefreestanding/hidden.h>")
  endif()
endfunction()
