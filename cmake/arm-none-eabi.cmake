# The bare-metal cross compiler. Of its libraries only the headers are used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# CFLAGS and its kin are meant for the host, and must not change the image's bytes.
foreach(language C CXX ASM)
  set(CMAKE_${language}_FLAGS "" CACHE STRING "Further ${language} flags for the image")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS "" CACHE STRING "Further linker flags for the demo kernel")
