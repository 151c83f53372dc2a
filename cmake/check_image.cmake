# Nobody relocates the image, and much of it runs before it has fixed itself up. A reference that
# forgets this works at address 0 and nowhere else, so every reference that the linker resolved is
# examined here. image/image.ld explains the sections, and asserts the order and alignment of code.

# Sets symbol.<name> to the value of each global symbol.
macro(read_symbols elf)
  execute_process(COMMAND "${nm}" --extern-only --defined-only --radix=d "${elf}"
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" listing "${listing}")
  foreach(line IN LISTS listing)
    string(REGEX MATCH "^0*([0-9]+) . (.+)$" line "${line}")
    set(symbol.${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endforeach()
endmacro()

function(read_elf elf option result)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${readelf}" --wide ${option} "${elf}"
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${listing}" PARENT_SCOPE)
endfunction()

# Sets start<section> and end<section> for each section that a rule is about.
macro(read_sections elf)
  read_elf("${elf}" --section-headers listing)
  foreach(section .unpack .efi_stub .got .bss)
    string(REGEX MATCH " \\${section} +[A-Z]+ +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) " _ "${listing}")
    math(EXPR start${section} "0x${CMAKE_MATCH_1}")
    math(EXPR end${section} "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}")
  endforeach()
  math(EXPR end.bss "${end.bss} + 1")  # so that bss_end counts as part of it
endmacro()

# Sets `fault` if a branch among the cache routines leaves the code that a relocation spares, or if
# one that turns the caches off or cleans them leaves the range that enter_from_efi_stub cleans.
function(judge_cache_branch place value)
  set(lowest ${symbol.enable_caches})
  math(EXPR column "(${place} - ${symbol.cpu_cache_op_table}) % ${symbol.row_size}")
  if(place GREATER_EQUAL symbol.disable_caches OR column GREATER symbol.on_slot)
    set(lowest ${symbol.run_cpu_cache_op})
  endif()
  if(value LESS lowest OR value GREATER_EQUAL symbol.cache_routines_end)
    set(fault "a cache routine is out of order" PARENT_SCOPE)
  endif()
endfunction()

# Sets `fault` if the reference of this `type`, made at `place` in section `from` to a symbol with
# this `value`, breaks a rule.
function(judge_reference from place type value)
  foreach(section .unpack .efi_stub .got .bss)
    if(value GREATER_EQUAL start${section} AND value LESS end${section})
      set(to ${section})
    endif()
  endforeach()

  # continue_in_place makes the fix-up, and the layout words that follow it tell it how.
  if(place GREATER_EQUAL symbol.continue_in_place AND place LESS symbol.enable_caches)
    set(in_fix_up TRUE)
  endif()
  if(place GREATER_EQUAL symbol.layout_anchor AND place LESS symbol.restart_offsets)
    set(in_layout_anchor TRUE)
  endif()

  set(fault "")
  if(type MATCHES "^(GOT_BREL|GOT_PREL|GOT32|BASE_PREL|GOTPC)$")
    if(NOT from STREQUAL ".unpack")
      set(fault "the global offset table is used before the fix-up")
    endif()
  elseif(type STREQUAL "V4BX")
    if(NOT from STREQUAL ".efi_stub")
      set(fault "BX, which ARMv4 lacks")
    endif()
  elseif(type MATCHES "^(CALL|JUMP24)$" AND place GREATER_EQUAL symbol.enable_caches AND
         place LESS symbol.cache_routines_end)
    judge_cache_branch(${place} ${value})
  elseif(NOT type MATCHES "^(CALL|JUMP24|REL32|ALU_PC_G0_NC|ALU_PC_G1)$")
    if(NOT in_layout_anchor)
      set(fault "an absolute address")
    endif()
  elseif(to STREQUAL ".efi_stub")
    if(NOT from STREQUAL ".efi_stub")
      set(fault "the boot loader path calls the EFI stub, which needs ARMv5T")
    endif()
  elseif(NOT from STREQUAL ".unpack" AND NOT in_fix_up)
    if(to STREQUAL ".bss")
      set(fault "zero-initialised data is used before the fix-up")
    elseif(to)
      set(fault "code that needs the global offset table is called before the fix-up")
    endif()
  endif()
  set(fault "${fault}" PARENT_SCOPE)
endfunction()

# Sets <result> to one line for each fault. The image must have been linked with --emit-relocs, and
# read_symbols must have run.
function(check_image elf result)
  read_sections("${elf}")
  read_elf("${elf}" --relocs listing)
  string(REGEX MATCHALL "[^\n]+" listing "${listing}")

  set(faults "")
  set(examined 0)
  foreach(line IN LISTS listing)
    if(line MATCHES "^Relocation section '\\.rel([^']+)'")
      set(from ${CMAKE_MATCH_1})
    elseif(from MATCHES "^\\.(header|extension_table)$")
      # What looks like an address in these is an offset in the file.
    elseif(line MATCHES "^([0-9a-f]+) +[0-9a-f]+ R_ARM_([A-Z0-9_]+) *([0-9a-f]*) *(.*)$")
      set(where "at 0x${CMAKE_MATCH_1} in ${from}, to ${CMAKE_MATCH_4}")
      math(EXPR place "0x${CMAKE_MATCH_1}")
      math(EXPR value "0x0${CMAKE_MATCH_3}")
      judge_reference(${from} ${place} ${CMAKE_MATCH_2} ${value})
      if(fault)
        list(APPEND faults "${fault} (${where})")
      endif()
      math(EXPR examined "${examined} + 1")
    endif()
  endforeach()

  if(examined EQUAL 0)
    list(APPEND faults "readelf listed no reference that could be checked")
  endif()
  foreach(library IN LISTS libraries)
    read_elf("${library}" --arch-specific attributes)
    cmake_path(GET library FILENAME name)
    if(attributes MATCHES "Tag_CPU_arch: v([^4]|4[^\n])" AND NOT name STREQUAL "libefi_stub.a")
      list(APPEND faults "${name} is on the boot loader path, and not compiled for ARMv4")
    endif()
  endforeach()
  set(${result} "${faults}" PARENT_SCOPE)
endfunction()
