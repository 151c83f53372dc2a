# Compresses KERNEL, links it with the code, checks the result and only then replaces OUTPUT.
# Nothing is kept from one run to the next, and runs may overlap. Entered through pack.cmake.
#
# With KEEP_UNUSED, the operations that no boot path calls are linked, and so checked, too.
# SCRATCH names a directory for the files in between, in place of the build tree.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_image.cmake")

# lp and pb suit four-byte instructions. The rest was chosen with scripts/bench.
set(lzma2_settings preset=9e,dict=32MiB,lc=2,lp=2,pb=2)

if(SCRATCH)
  set(scratch_dir "${SCRATCH}")
endif()
string(RANDOM LENGTH 12 run)
set(work "${scratch_dir}/pack-${run}")
set(new_output "${OUTPUT}.${run}")

function(fail)
  file(REMOVE_RECURSE "${work}")
  file(REMOVE "${new_output}")
  message(FATAL_ERROR ${ARGN})
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  if(failed)
    fail("${ARGV0} failed: ${failed}")
  endif()
endfunction()

if("${KERNEL}" STREQUAL "" OR "${OUTPUT}" STREQUAL "")
  message(FATAL_ERROR "Give -DKERNEL=<file> and -DOUTPUT=<image> before -P.")
endif()

# A private copy, so that the stream and the trailer describe the same bytes.
file(MAKE_DIRECTORY "${work}")
file(COPY_FILE "${KERNEL}" "${work}/kernel" RESULT error)
if(error)
  fail("Cannot read ${KERNEL}: ${error}")
endif()
file(SIZE "${work}/kernel" kernel_size)
if(kernel_size EQUAL 0)
  fail("${KERNEL} is empty.")
endif()

# One thread makes one block, with no sizes in its header.
unset(ENV{XZ_DEFAULTS})
unset(ENV{XZ_OPT})
run("${xz}" --format=xz --check=crc32 --threads=1 --arm --lzma2=${lzma2_settings} --force kernel)
run("${compiler}" -c -march=armv4 -Wa,--fatal-warnings -DKERNEL_SIZE=${kernel_size}
    "${source_dir}/image/payload.S" -o payload.o)

if(NOT KEEP_UNUSED)
  set(drop_unused --gc-sections)
endif()
run("${linker}" --script "${link_script}" ${drop_unused} --emit-relocs --fatal-warnings
    --orphan-handling=error --no-warn-rwx-segments -z noexecstack
    --whole-archive ${libraries} payload.o -o image.elf)
run("${objcopy}" --strip-debug image.elf checked.elf)
run("${objcopy}" --output-target=binary image.elf image)
file(CHMOD "${work}/image" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

read_symbols("${work}/checked.elf")
check_image("${work}/checked.elf" faults)
if(faults)
  list(JOIN faults "\n  " faults)
  fail("The image would not run at every address or on every processor:\n  ${faults}")
endif()

if(kernel_size GREATER symbol.largest_uefi_kernel)
  message(NOTICE "warning: the kernel has ${kernel_size} bytes and UEFI leaves room for "
                 "${symbol.largest_uefi_kernel}: this image starts only from a boot loader")
endif()

if(ELF)
  file(COPY_FILE "${work}/image.elf" "${ELF}")
endif()
file(COPY_FILE "${work}/image" "${new_output}" RESULT error)
if(NOT error)
  file(RENAME "${new_output}" "${OUTPUT}" RESULT error)
endif()
if(error)
  fail("Cannot write ${OUTPUT}: ${error}")
endif()
file(REMOVE_RECURSE "${work}")
