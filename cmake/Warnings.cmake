# The project's warnings as an INTERFACE library that each of its own
# targets links PRIVATE, so the headers of the libraries it builds on (found
# as system headers) are not held to them. shell/gtk takes the whole set too:
# the C casts inside GTK's type-check macros expand from system headers,
# where -Wold-style-cast does not reach.
#
# VELMORA_WERROR turns every warning into an error; scripts/test and
# scripts/package build with it on.
option(VELMORA_WERROR "Treat compiler warnings as errors" OFF)

add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wpedantic
  $<$<BOOL:${VELMORA_WERROR}>:-Werror>)

# Fails the configure when one of the project's compiled targets does not
# link velmora_warnings, so a new library or program cannot slip by
# unchecked.
function(velmora_check_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT velmora_warnings IN_LIST links)
        message(FATAL_ERROR "${target} does not link velmora_warnings (cmake/Warnings.cmake)")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    velmora_check_warnings(${subdirectory})
  endforeach()
endfunction()
