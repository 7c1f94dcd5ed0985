# The three deliverables, the fake application and the Windows-side tests.
enable_language(RC)

# Small and self-contained: no runtime DLLs of the toolchain.
set(STATIC_LINK -static -static-libgcc -static-libstdc++)
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The programs never throw or catch and run one thread: leave out what the
# runtime adds for exceptions, type information and thread-safe statics.
set(LEAN_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables)
target_compile_options(platform_portable PRIVATE ${LEAN_FLAGS})

file(GLOB PLATFORM_WIN32 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/platform/*_win32.cpp)
# The runtime replacement goes into the three programs alone: the tests and
# the fake application throw and catch.
list(FILTER PLATFORM_WIN32 EXCLUDE REGEX "/runtime_win32\\.cpp$")
add_library(platform_win32 STATIC ${PLATFORM_WIN32})
target_link_libraries(platform_win32 PUBLIC platform_portable)
target_compile_options(platform_win32 PRIVATE ${LEAN_FLAGS})
tavrino_warnings(platform_win32)

# The shipped executables are the 32-bit ones; the x86-64 build only runs
# the tests on hosts whose kernel cannot run 32-bit code.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
endif()

function(tavrino_program name)
  add_executable(${name} WIN32 lib/${name}/${name}.cpp lib/platform/runtime_win32.cpp lib/resources/${name}.rc)
  target_link_libraries(${name} PRIVATE platform_win32)
  target_compile_options(${name} PRIVATE ${LEAN_FLAGS})
  target_link_options(${name} PRIVATE ${STATIC_LINK} -s)
  tavrino_warnings(${name})
  set_source_files_properties(lib/resources/${name}.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/lib/resources/${name}.manifest;${CMAKE_SOURCE_DIR}/lib/resources/tavrino.ico")
  if(DIST_DIR)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DIST_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${DIST_DIR}/)
  endif()
endfunction()

foreach(program launcher durnel updater)
  if(EXISTS ${CMAKE_SOURCE_DIR}/lib/${program}/${program}.cpp)
    tavrino_program(${program})
  endif()
endforeach()

add_subdirectory(tests/win32)
# The file-format checks concern the shipped 32-bit executables only.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_subdirectory(tests/resources)
endif()
add_subdirectory(tests/e2e)
add_subdirectory(bench)
